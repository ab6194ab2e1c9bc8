#include "engine/export/export_sink.h"
#include "engine/io/file_io.h"

namespace tarvel {

void JobReport::raise(unsigned bit, const std::string& detail) {
    result_.statuses |= bit;
    if (observer_)
        observer_->on_status(bit, detail);
}

void JobReport::output_lost(const OutputFile& f) {
    const auto& e = f.error() ? f.error() : f.lost_error();
    if (result_.errorMessage.empty() && e)
        result_.errorMessage = e->message();
    if (!(result_.statuses & kWriteError))
        raise(kWriteError, f.path());
    stop_ = true;
}

void JobReport::output_failed(const std::string& path, const std::string& message) {
    if (result_.errorMessage.empty())
        result_.errorMessage = message;
    if (!(result_.statuses & kWriteError))
        raise(kWriteError, path);
    stop_ = true;
}

void JobReport::open_failed(const OutputFile& f) {
    if (result_.errorMessage.empty() && f.error())
        result_.errorMessage = f.error()->message();
    raise(kOutputOpenError, f.path());
}

void JobReport::source_unopened(unsigned bit, const InputFile& f) {
    ++result_.recordingsSkipped;
    if (result_.sourceErrorMessage.empty() && f.error())
        result_.sourceErrorMessage = f.error()->message();
    raise(bit, f.path());
}

void JobReport::file_opened(const std::string& path, int channel) {
    result_.files.push_back(path);
    for (ExportWatcher* w : watchers_)
        w->on_file_opened(path, channel);
}

void JobReport::file_closed(const std::string& path, int channel, bool complete) {
    for (ExportWatcher* w : watchers_)
        w->on_file_closed(path, channel, complete);
}

void JobReport::file_settled(const OutputFile& f, int channel) {
    for (ExportWatcher* w : watchers_)
        w->on_file_settled(f.path(), f.writing_path(), channel, f.durable_mark());
}

void JobReport::file_rewritten(const std::string& path, int channel) {
    for (ExportWatcher* w : watchers_)
        w->on_file_rewritten(path, channel);
}

void JobReport::picture_written(const Picture& p) {
    ++result_.videoFramesWritten;
    for (ExportWatcher* w : watchers_)
        w->on_picture(p);
}

void JobReport::audio_taken(const AudioBlock& b) {
    if (!b.samples.empty())
        ++result_.audioBlocksWritten;
    for (ExportWatcher* w : watchers_)
        w->on_audio(b);
}

void JobReport::skipped(SkipReason reason, int channel, int32_t time) {
    ++result_.framesSkipped;
    if (reason == SkipReason::PayloadUnusable)
        ++result_.framesUnusable;
    for (ExportWatcher* w : watchers_)
        w->on_skip(reason, channel, time);
}

void JobReport::left_out(SkipReason reason, int channel, int32_t time) {
    for (ExportWatcher* w : watchers_)
        w->on_skip(reason, channel, time);
}

}  // namespace tarvel
