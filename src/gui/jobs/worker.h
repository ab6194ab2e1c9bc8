// The export worker: a JobThread that runs one export job for the main window.
//
// The window hands it the job (ExportRequest) when it starts it; from then on
// the worker talks to the window only through ToolState's shared members (the
// status texts, NoChannelFlag, ChannelBytes) and through calls queued onto the
// window's thread. It never touches a widget itself.
#pragma once

#include <QPointer>
#include <atomic>
#include <cstdint>

#include "engine/export/export_job.h"
#include "engine/jobs/worker_thread.h"
#include "engine/selection/session.h"

namespace tarvel {

class TForm1;

class Thread : public JobThread {
  public:
    Thread(TForm1* window, uint64_t id);
    ~Thread() override;

    uint64_t Id() const { return id_; }
    // The job and what the selection said of it, taken once before the first Resume().
    void SetRequest(ExportRequest request, RequestOutcome outcome) {
        request_ = std::move(request);
        outcome_ = outcome;
    }
    const ExportRequest& Request() const { return request_; }
    // Valid once the run has ended.
    const ExportResult& Result() const { return result_; }

    // How long the start handshake waits for the window's answer before the job
    // gives up as if cancelled. The window answers within one Timer1 tick.
    static inline std::chrono::milliseconds ReplyTimeout{std::chrono::minutes(10)};

  protected:
    void Execute() override;

  private:
    template <class F>
    void Post(F&& f);
    void EndSequence(bool terminated);

    TForm1* window_;
    uint64_t id_;
    ExportRequest request_;
    RequestOutcome outcome_ = RequestOutcome::NoFileName;
    ExportResult result_;
};

}  // namespace tarvel
