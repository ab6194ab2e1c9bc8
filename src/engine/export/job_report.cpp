/*
 * Gathers a job's events into one ExportResult and passes them on: statuses to the observer, file,
 * picture, audio and skip events to the watchers in the order they were given. Counts and the file
 * list are updated before watchers are called. A lost output also sets the stop flag, whereas a
 * failed open only raises its status.
 */
#include "engine/export/export_sink.h"
#include "engine/io/file_io.h"

namespace tarvel {

void JobReport::raise(unsigned bit, const std::string& detail) {
    result_.statuses |= bit;
    if (observer_)
        observer_->onStatus(bit, detail);
}

void JobReport::outputLost(const OutputFile& f) {
    // The current error is preferred; the recorded loss is used only when there is none.
    const auto& e = f.error() ? f.error() : f.lostError();
    if (result_.errorMessage.empty() && e)
        result_.errorMessage = e->message();
    // Raised once per job, though each further loss still sets stop_.
    if (!(result_.statuses & kWriteError))
        raise(kWriteError, f.path());
    stop_ = true;
}

void JobReport::outputFailed(const std::string& path, const std::string& message) {
    if (result_.errorMessage.empty())
        result_.errorMessage = message;
    if (!(result_.statuses & kWriteError))
        raise(kWriteError, path);
    stop_ = true;
}

void JobReport::openFailed(const OutputFile& f) {
    if (result_.errorMessage.empty() && f.error())
        result_.errorMessage = f.error()->message();
    raise(kOutputOpenError, f.path());
}

void JobReport::sourceUnopened(unsigned bit, const InputFile& f) {
    ++result_.recordingsSkipped;
    if (result_.sourceErrorMessage.empty() && f.error())
        result_.sourceErrorMessage = f.error()->message();
    raise(bit, f.path());
}

void JobReport::fileOpened(const std::string& path, int channel) {
    // runExport restores the earlier export if this list ends up empty, and discards it otherwise.
    result_.files.push_back(path);
    for (ExportWatcher* w : watchers_)
        w->onFileOpened(path, channel);
}

void JobReport::fileClosed(const std::string& path, int channel, bool complete) {
    for (ExportWatcher* w : watchers_)
        w->onFileClosed(path, channel, complete);
}

void JobReport::fileSettled(const OutputFile& f, int channel) {
    for (ExportWatcher* w : watchers_)
        w->onFileSettled(f.path(), f.writingPath(), channel, f.durableMark());
}

void JobReport::fileRewritten(const std::string& path, int channel) {
    for (ExportWatcher* w : watchers_)
        w->onFileRewritten(path, channel);
}

void JobReport::pictureWritten(const Picture& p) {
    // Call only for a picture really written: an armed EarlyDiscard removes the earlier export on
    // the first onPicture.
    ++result_.videoFramesWritten;
    for (ExportWatcher* w : watchers_)
        w->onPicture(p);
}

void JobReport::pictureDamaged(int channel, int32_t time) {
    ++result_.picturesDamaged;
    // Channels start at 1, so 0 means none noted yet; later ones only raise the count.
    if (result_.firstDamagedPicture.channel == 0)
        result_.firstDamagedPicture = {channel, time};
}

void JobReport::audioTaken(const AudioBlock& b) {
    if (!b.samples.empty())
        ++result_.audioBlocksWritten;
    for (ExportWatcher* w : watchers_)
        w->onAudio(b);
}

void JobReport::skipped(SkipReason reason, int channel, int32_t time) {
    ++result_.framesSkipped;
    // A subset of framesSkipped: one unreadable and two unusable payloads give 3 skipped, 2
    // unusable.
    if (reason == SkipReason::PayloadUnusable)
        ++result_.framesUnusable;
    for (ExportWatcher* w : watchers_)
        w->onSkip(reason, channel, time);
}

void JobReport::leftOut(SkipReason reason, int channel, int32_t time) {
    // framesSkipped stays unchanged, so repeats alone don't turn Done into DoneWithWarnings.
    for (ExportWatcher* w : watchers_)
        w->onSkip(reason, channel, time);
}

}  // namespace tarvel
