// Screening: start, page on and back, jump, stop and read the session, and rehearse one scene; the session emits "screening:state".

#include <algorithm>
#include <limits>

#include "bridge/methods.h"

namespace glyphwick::bridge {

// Every method here answers with the session state as JSON, except the two zoom toggles, which
// answer null. The lambdas hold the services by reference.
void BindScreeningMethods(Dispatcher& dispatcher, const Services& services) {
    auto& screening = services.screening;
    // The raw request record is converted by StartRequestFromJson before the session sees it.
    dispatcher.Bind<Json>("StartScreening", [&screening](const Json& request) -> Result<OrderedJson> {
        auto state = TRY(screening.Start(screening::StartRequestFromJson(request)));
        return screening::ToJson(state);
    });
    dispatcher.Bind<>("NextScreeningPage", [&screening]() -> Result<OrderedJson> {
        return screening::ToJson(TRY(screening.Next()));
    });
    dispatcher.Bind<>("PreviousScreeningPage", [&screening]() -> Result<OrderedJson> {
        return screening::ToJson(TRY(screening.Previous()));
    });
    dispatcher.Bind<std::int64_t>("GoToScreeningPage", [&screening](std::int64_t index) -> Result<OrderedJson> {
        // Kept in int range without wrapping: a huge index stays out of range.
        const auto clamped = static_cast<int>(std::clamp<std::int64_t>(index, -1, std::numeric_limits<int>::max()));
        // Traced: -5 becomes -1, 3 stays 3, and 2^40 becomes 2147483647 rather than a wrapped
        // value.
        return screening::ToJson(TRY(screening.GoTo(clamped)));
    });
    dispatcher.Bind<>("StopScreening",
                      [&screening]() -> Result<OrderedJson> { return screening::ToJson(screening.Stop()); });
    auto& zoom = services.zoom;
    // The zoom toggles go to the zoom service rather than the session, and answer null on success.
    dispatcher.Bind<>("ToggleScreeningLiveZoom", [&zoom]() -> Result<OrderedJson> {
        TRY(zoom.ToggleLiveZoom());
        return OrderedJson();
    });
    dispatcher.Bind<>("ToggleScreeningDraw", [&zoom]() -> Result<OrderedJson> {
        TRY(zoom.ToggleDraw());
        return OrderedJson();
    });
    dispatcher.Bind<std::string>("RehearseScreeningScene", [&screening](const std::string& scene) -> Result<OrderedJson> {
        // Rehearsing one scene also answers with the resulting session state.
        return screening::ToJson(TRY(screening.Rehearse(scene)));
    });
    dispatcher.Bind<>("GetScreeningState",
                      [&screening]() -> Result<OrderedJson> { return screening::ToJson(screening.State()); });
}

}  // namespace glyphwick::bridge
