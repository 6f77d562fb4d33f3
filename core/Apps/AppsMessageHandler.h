#pragma once

#include "core/Apps/RunningAppsProviding.h"
#include "core/Session/SessionMessageHandling.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

// Answers the phone's apps messages: pushes `apps.list` to the one subscribed session when it subscribes
// and whenever the apps change, sends one `apps.icon` per requested icon, and brings an app to the front.
// One handler serves the server's whole life. handle() runs on the server's queue and hands the work to
// `schedule` (the main queue); all state, the provider and every send live there.
class AppsMessageHandler final : public SessionMessageHandling,
                                 public std::enable_shared_from_this<AppsMessageHandler> {
public:
    using ProviderFactory = std::function<std::shared_ptr<RunningAppsProviding>()>;
    using Schedule = std::function<void(std::function<void()>)>;

    static constexpr std::size_t maxIconIds = 64;
    static constexpr std::size_t maxDetailCharacters = 255;

    AppsMessageHandler(ProviderFactory makeProvider, Schedule schedule);

    Types handledTypes() const override {
        return typesOf<msg::AppsSubscribe, msg::AppsIconRequest, msg::AppsActivate>();
    }
    void handle(const Message& message, Session& session) override;

    // The work of handle(), on the main queue.
    void apply(const Message& message, const std::shared_ptr<Session>& session);

private:
    std::shared_ptr<RunningAppsProviding> liveProvider();
    void pushChange();
    void sendIcons(const std::vector<std::string>& ids, Session& session);
    std::vector<std::string> runningIds();

    ProviderFactory makeProvider_;
    Schedule schedule_;
    std::shared_ptr<RunningAppsProviding> provider_;
    std::weak_ptr<Session> subscriber_;
    std::optional<std::vector<AppEntry>> lastSent_;
};

}  // namespace kestrune
