// The account's live changes: GET /api/events, a stream of server-sent events that stays open.
#include <memory>

#include "domain/events.h"
#include "handlers/handlers.h"
#include "util/text.h"

namespace vetrio::service {
namespace {

// The hub's sink over the transport's open answer.
class BodySink final : public EventSink {
 public:
  explicit BodySink(std::shared_ptr<BodyStream> body) : body_(std::move(body)) {}
  bool Send(std::string text) override { return body_->Send(std::move(text)); }
  void End() override { body_->End(); }

 private:
  std::shared_ptr<BodyStream> body_;
};

// Holds the stream's place in the hub while the transport keeps the answer open.
class EventsObserver final : public StreamObserver {
 public:
  explicit EventsObserver(std::unique_ptr<Events::Stream> stream) : stream_(std::move(stream)) {}
  void Opened(std::shared_ptr<BodyStream> body) override {
    if (stream_) stream_->Attach(std::make_shared<BodySink>(std::move(body)));
  }
  void Closed() override { stream_.reset(); }

 private:
  std::unique_ptr<Events::Stream> stream_;
};

Result<HttpResponse> OpenEvents(const Deps& deps, const Caller& caller, const HttpRequest& request) {
  // In the hub before the version is read: a change committed in between is sent once the
  // stream is attached.
  std::unique_ptr<Events::Stream> stream = deps.events.Open(caller.account_id, caller.session_digest);
  int64_t version = deps.store.TodosVersion(caller.account_id);
  HttpResponse response;
  response.content_type = "text/event-stream";
  response.headers = {{"Cache-Control", "no-store"}, {"X-Accel-Buffering", "no"}};
  // A client that has the current version already (it reconnects after a quiet spell) is
  // sent nothing until the next change.
  if (Trim(std::string(request.Header("last-event-id"))) != std::to_string(version)) {
    response.body = Events::ChangeEvent(version);
  }
  stream->Told(version);
  response.stream = std::make_shared<EventsObserver>(std::move(stream));
  return response;
}

}  // namespace

void AddEventRoutes(Router& router, const Deps& deps) {
  router.Add({"GET", "/api/events", kJsonPlan, Access::kSignedIn,
              [&deps](const RouteCall& call) { return OpenEvents(deps, call.caller, call.request); }});
}

}  // namespace vetrio::service
