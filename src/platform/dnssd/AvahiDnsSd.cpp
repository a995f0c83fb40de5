/*
 * Implements the DnsSd interface on one shared engine. Publishing, browsing and watching take the
 * engine's Lock, register with the engine and return a handle. The browse and watch handles end
 * their work when destroyed, and they share ownership of the engine, so they remain valid after
 * the DnsSd object is gone.
 */
#include "platform/dnssd/AvahiDnsSd.h"

#include <utility>

#include "platform/dnssd/AvahiBrowse.h"
#include "platform/dnssd/AvahiEngine.h"
#include "platform/dnssd/AvahiPublication.h"
#include "platform/dnssd/AvahiResolution.h"

namespace tindrel::platform::dnssd {
namespace {

using avahi::AvahiBrowse;
using avahi::AvahiPublication;
using avahi::BrowseState;
using avahi::Engine;
using avahi::PublicationState;

class AvahiAvailabilityWatch final : public AvailabilityWatch {
 public:
  AvahiAvailabilityWatch(std::shared_ptr<Engine> engine, std::uint64_t id)
      : engine_(std::move(engine)), id_(id) {}
  ~AvahiAvailabilityWatch() override {
    // Watchers are added and removed under the Lock. It is released at the end of this body,
    // before the engine_ member is destroyed.
    Engine::Lock lock(*engine_);
    engine_->removeWatcher(id_);
  }
  AvahiAvailabilityWatch(const AvahiAvailabilityWatch&) = delete;
  AvahiAvailabilityWatch& operator=(const AvahiAvailabilityWatch&) = delete;

 private:
  std::shared_ptr<Engine> engine_;
  std::uint64_t id_;
};

class AvahiDnsSd final : public DnsSd {
 public:
  AvahiDnsSd() : engine_(std::make_shared<Engine>()) {}

  Availability availability() const override { return engine_->availability(); }

  std::unique_ptr<AvailabilityWatch> watchAvailability(
      std::function<void(Availability)> onChange) override {
    Engine::Lock lock(*engine_);
    const std::uint64_t id = engine_->addWatcher(std::move(onChange));
    return std::make_unique<AvahiAvailabilityWatch>(engine_, id);
  }

  std::unique_ptr<Publication> publish(const std::string& name, const std::string& type,
                                       const std::string& domain, std::uint16_t port,
                                       const TxtRecord& txt) override {
    auto state = std::make_shared<PublicationState>(engine_, name, type, domain, port, txt);
    Engine::Lock lock(*engine_);
    // Registered whether or not a client is running. With none, the caller still gets a
    // publication, which is not established here but can be once the daemon is back.
    engine_->add(state.get());
    if (AvahiClient* client = engine_->runningClient()) {
      state->establish(client);
    }
    return std::make_unique<AvahiPublication>(std::move(state));
  }

  std::unique_ptr<Browse> browse(const std::string& type, const std::string& domain,
                                 std::function<void(const std::vector<BrowseResult>&)> onResults,
                                 std::function<void()> onFailure) override {
    auto state = std::make_shared<BrowseState>(engine_, type, domain, std::move(onResults),
                                               std::move(onFailure));
    Engine::Lock lock(*engine_);
    // Registration comes before start(), because start() may fail on the spot and stop() then
    // removes the state from the engine again.
    engine_->add(state.get());
    // A null client makes start() report failure: before this call returns if the engine is
    // unusable, otherwise later from the poll thread. Either way the caller receives a handle.
    state->start(engine_->usable() ? engine_->connectedClient() : nullptr);
    return std::make_unique<AvahiBrowse>(std::move(state));
  }

  std::optional<ResolvedService> resolve(const BrowseResult& service,
                                         std::chrono::milliseconds timeout) override {
    // Unlike publish() and browse(), this takes no Lock here and registers nothing; the answer is
    // the return value.
    return avahi::resolveBlocking(*engine_, service, timeout);
  }

 private:
  std::shared_ptr<Engine> engine_;
};

}  // namespace

std::shared_ptr<DnsSd> makeAvahiDnsSd() { return std::make_shared<AvahiDnsSd>(); }

}  // namespace tindrel::platform::dnssd
