// A picture whose payload is cut short, through every output that decodes
// pictures: the .mp4 (judged by ffmpeg decoding its frames back) and the
// still's .png show the "cannot be decoded" card, never the picture before;
// the job counts it in its result, its words, the manifest and the report,
// and ends with warnings. A still far from the time asked says how far.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "engine/export/manifest.h"
#include "engine/export/recorded_export.h"
#include "engine/render/recorded_view.h"
#include "engine/selection/job_summary.h"
#include "fixture.h"
#include "mkv_readers.h"
#include "sample_disk/sample_disk.h"

namespace tarvel {
namespace {

using namespace test;

constexpr size_t kLuma = static_cast<size_t>(kViewWidth) * kViewHeight;

std::string fileText(const std::string& path) {
    const auto b = fileBytes(path);
    return {b.begin(), b.end()};
}

// Channel 1, seconds kT0 .. kT0 + 2: a whole picture, the next one's payload
// cut to a third, then a whole one.
void fillWithCutPicture(Fixture& f) {
    const auto first = sample::jpegPayload(8, 720, 224, 1, 1, 0);
    const auto second = sample::jpegPayload(8, 720, 224, 1, 1, 12);
    const std::vector<uint8_t> cut(second.begin(),
                                   second.begin() + static_cast<std::ptrdiff_t>(second.size() / 3));
    f.rec->addRecord(videoRecord(1, kT0, 1), first);
    f.rec->addRecord(videoRecord(1, kT0 + 1, 2), cut);
    f.rec->addRecord(videoRecord(1, kT0 + 2, 3), sample::jpegPayload(8, 720, 224, 1, 1, 24));
}

// The luma planes of every frame ffmpeg decodes from the file, as coded.
std::vector<std::vector<uint8_t>> lumaFrames(const std::string& file, const std::string& raw) {
    const std::string err = runCommand("ffmpeg -nostdin -v error -y -i " + quoted(file) +
                                       " -f rawvideo -pix_fmt yuv420p " + quoted(raw) + " 2>&1");
    EXPECT_EQ(err, "");
    const auto bytes = fileBytes(raw);
    std::vector<std::vector<uint8_t>> frames;
    for (size_t at = 0; at + kLuma * 3 / 2 <= bytes.size(); at += kLuma * 3 / 2)
        frames.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                            bytes.begin() + static_cast<std::ptrdiff_t>(at + kLuma));
    return frames;
}

double meanDifference(const std::vector<uint8_t>& a, const uint8_t* b, size_t n) {
    double sum = 0;
    for (size_t k = 0; k < n; ++k)
        sum += std::abs(static_cast<int>(a[k]) - static_cast<int>(b[k]));
    return sum / static_cast<double>(n);
}

TEST(DamagedPicture, Mp4ShowsTheCardNotThePictureBeforeAndEndsWithWarnings) {
    Fixture f;
    fillWithCutPicture(f);
    const auto req = f.request(OutputKind::Mp4, "cut.mp4", channelsOf({1}));
    ManifestContext ctx;
    JobControl control;
    const RecordedExport job = runRecordedExport(req, ctx, control);
    const ExportResult& r = job.result;
    ASSERT_EQ(r.outcome, ExportOutcome::DoneWithWarnings) << r.errorMessage;
    EXPECT_EQ(r.videoFramesWritten, 3);
    EXPECT_EQ(r.picturesDamaged, 1);
    EXPECT_EQ(r.firstDamagedPicture.channel, 1);
    EXPECT_EQ(r.firstDamagedPicture.time, kT0 + 1);

    const auto frames = lumaFrames(f.dir / "cut_01.mp4", f.dir / "cut.gray");
    ASSERT_EQ(frames.size(), 3u);
    TimeBurner burner;
    ViewImage card;
    undecodableCard(burner, ViewFormat::Yuv420, kT0 + 1, card);
    // The cut picture is the card (up to the encoder's loss), far from the
    // picture before it.
    EXPECT_LT(meanDifference(frames[1], card.plane(0), kLuma), 3.0);
    EXPECT_GT(meanDifference(frames[1], frames[0].data(), kLuma), 20.0);

    // Told in the words both fronts use, in the manifest and the report.
    const JobSummary s = summarizeJob(req, job);
    std::string problems;
    for (const auto& l : s.problems)
        problems += l + "\n";
    EXPECT_NE(problems.find("could not be decoded"), std::string::npos) << problems;
    ASSERT_TRUE(job.manifest && job.manifest->ok);
    const auto m = nlohmann::json::parse(fileText(job.manifest->manifestPath));
    EXPECT_EQ(m["leftOut"]["picturesDamaged"], 1);
    EXPECT_NE(fileText(job.manifest->reportPath).find("Pictures that do not decode whole"),
              std::string::npos);
}

TEST(DamagedPicture, StillOfACutPictureIsTheCardAndSaysSo) {
    Fixture f;
    fillWithCutPicture(f);
    const auto req = f.request(OutputKind::Still, "cut.jpg", channelsOf({1}), kT0 + 1, kT0 + 1);
    ManifestContext ctx;
    JobControl control;
    const RecordedExport job = runRecordedExport(req, ctx, control);
    const ExportResult& r = job.result;
    EXPECT_EQ(r.outcome, ExportOutcome::DoneWithWarnings) << r.errorMessage;
    EXPECT_EQ(r.statuses & kWriteError, 0u);
    EXPECT_EQ(r.picturesDamaged, 1);
    ASSERT_TRUE(std::filesystem::exists(f.dir / "cut_01.jpg"));

    // The .png is the card exactly (a lossless file of the RGB view).
    const std::string raw = f.dir / "cut.rgb";
    EXPECT_EQ(runCommand("ffmpeg -nostdin -v error -y -i " + quoted(f.dir / "cut_01.png") +
                         " -f rawvideo -pix_fmt rgb24 " + quoted(raw) + " 2>&1"),
              "");
    TimeBurner burner;
    ViewImage card;
    undecodableCard(burner, ViewFormat::Rgb24, kT0 + 1, card);
    EXPECT_TRUE(fileBytes(raw) == card.data);

    const JobSummary s = summarizeJob(req, job);
    std::string all;
    for (const auto& l : s.problems)
        all += l + "\n";
    EXPECT_EQ(all.find("Write file error"), std::string::npos) << all;
    EXPECT_NE(all.find("the picture could not be decoded"), std::string::npos) << all;
}

TEST(DamagedPicture, StillFarFromTheTimeAskedSaysHowFar) {
    Fixture f;
    fillWithCutPicture(f);
    const int32_t asked = 631152000;  // 1990/1/1 0:0:0 UTC
    const auto req = f.request(OutputKind::Still, "far.jpg", channelsOf({1}), asked, kT0 + 100);
    ManifestContext ctx;
    JobControl control;
    const RecordedExport job = runRecordedExport(req, ctx, control);
    ASSERT_EQ(job.result.outcome, ExportOutcome::Done) << job.result.errorMessage;
    const int64_t distance = static_cast<int64_t>(kT0) - asked;
    const JobSummary s = summarizeJob(req, job);
    std::string all;
    for (const auto& l : s.problems)
        all += l + "\n";
    EXPECT_NE(all.find("(" + std::to_string(distance) + " s) after the time asked"),
              std::string::npos)
        << all;
    ASSERT_TRUE(job.manifest && job.manifest->ok);
    const auto m = nlohmann::json::parse(fileText(job.manifest->manifestPath));
    EXPECT_EQ(m["channels"][0]["secondsAfterAsked"], distance);
    EXPECT_NE(fileText(job.manifest->reportPath).find("Stills and the time asked"),
              std::string::npos);
}

// The decoder's own word decides, whatever it decoded before: a cut picture
// is not whole on a fresh decoder, nor after a whole one; a whole one after
// a cut one is exactly what a fresh decoder makes of it.
TEST(DamagedPicture, DecoderTellsACutPictureWhateverCameBefore) {
    const JpegHeaderSet headers;
    auto complete = [&](const std::vector<uint8_t>& payload) {
        std::vector<uint8_t> j(headers.header(8).begin(), headers.header(8).end());
        j.insert(j.end(), payload.begin(), payload.end());
        return j;
    };
    const auto whole = complete(sample::jpegPayload(8, 720, 224, 1, 1, 0));
    const auto second = sample::jpegPayload(8, 720, 224, 1, 1, 12);
    const auto cut = complete({second.begin(), second.begin() + second.size() / 3});
    for (ViewFormat format : {ViewFormat::Yuv420, ViewFormat::Rgb24}) {
        PictureDecoder shared(format), fresh(format);
        ViewImage a, b, c;
        EXPECT_FALSE(fresh.decode(cut.data(), cut.size(), c));
        EXPECT_FALSE(fresh.error().empty());
        ASSERT_TRUE(shared.decode(whole.data(), whole.size(), a)) << shared.error();
        EXPECT_EQ(shared.decodedWidth(), 720);
        EXPECT_EQ(shared.decodedHeight(), 224);
        EXPECT_FALSE(shared.decode(cut.data(), cut.size(), a));
        ASSERT_TRUE(shared.decode(whole.data(), whole.size(), b)) << shared.error();
        ASSERT_TRUE(fresh.decode(whole.data(), whole.size(), c)) << fresh.error();
        EXPECT_TRUE(b.data == c.data);
    }
}

}  // namespace
}  // namespace tarvel
