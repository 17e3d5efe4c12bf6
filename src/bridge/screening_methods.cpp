// Screening: start, page on, stop and read the session, and rehearse one scene; the session emits "screening:state".

#include "bridge/methods.h"

namespace glyphwick::bridge {

void BindScreeningMethods(Dispatcher& dispatcher, const Services& services) {
    auto& screening = services.screening;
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
    dispatcher.Bind<>("StopScreening",
                      [&screening]() -> Result<OrderedJson> { return screening::ToJson(screening.Stop()); });
    auto& zoom = services.zoom;
    dispatcher.Bind<>("ToggleScreeningLiveZoom", [&zoom]() -> Result<OrderedJson> {
        TRY(zoom.ToggleLiveZoom());
        return OrderedJson();
    });
    dispatcher.Bind<>("ToggleScreeningDraw", [&zoom]() -> Result<OrderedJson> {
        TRY(zoom.ToggleDraw());
        return OrderedJson();
    });
    dispatcher.Bind<std::string>("RehearseScreeningScene", [&screening](const std::string& scene) -> Result<OrderedJson> {
        return screening::ToJson(TRY(screening.Rehearse(scene)));
    });
    dispatcher.Bind<>("GetScreeningState",
                      [&screening]() -> Result<OrderedJson> { return screening::ToJson(screening.State()); });
}

}  // namespace glyphwick::bridge
