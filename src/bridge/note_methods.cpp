// Scene notes and their pictures: no context guard, no events.

#include "bridge/methods.h"

namespace glyphwick::bridge {

namespace {

// Checks that the argument is a list, then reads name, alt and dataUrl from each item. An item
// that is not a record fails through TextField, and a missing field reads as empty.
Result<std::vector<store::NoteImageInput>> imageInputs(const Json& list) {
    // Fixed here because only the AddScriptNoteImages handler calls this helper, so TextField's
    // messages carry that method's name.
    constexpr std::string_view method = "AddScriptNoteImages";
    if (!list.is_array())
        return Fail("AddScriptNoteImages: argument 2 must be a list of images");
    std::vector<store::NoteImageInput> out;
    out.reserve(list.size());
    for (const Json& item : list) {
        store::NoteImageInput input;
        input.name = TRY(TextField(method, item, "name"));
        input.alt = TRY(TextField(method, item, "alt"));
        input.dataUrl = TRY(TextField(method, item, "dataUrl"));
        out.push_back(std::move(input));
    }
    return out;
}

}  // namespace

void BindNoteMethods(Dispatcher& dispatcher, const Services& services) {
    auto& scenes = services.scenes;
    dispatcher.Bind<std::string>("GetScriptNote", [&scenes](const std::string& scene) -> Result<OrderedJson> {
        return store::ToJson(TRY(scenes.ReadNote(scene)));
    });
    dispatcher.Bind<std::string, std::string>(
        "SaveScriptNote", [&scenes](const std::string& scene, const std::string& markdown) -> Result<OrderedJson> {
            OrderedJson out = OrderedJson::object();
            // The reply holds only the revision that SaveNote returns, not the note itself.
            out["revision"] = TRY(scenes.SaveNote(scene, markdown));
            return out;
        });
    dispatcher.Bind<std::string, Json>("AddScriptNoteImages",
                                        [&scenes](const std::string& scene, const Json& images) -> Result<OrderedJson> {
                                            // Every item is decoded before AddNoteImages runs, so
                                            // a single bad item means none of the images reach the
                                            // store.
                                            auto inputs = TRY(imageInputs(images));
                                            return store::ToJson(TRY(scenes.AddNoteImages(scene, inputs)));
                                        });
    dispatcher.Bind<std::string, std::string>(
        "RemoveScriptNoteImage", [&scenes](const std::string& scene, const std::string& path) -> Result<OrderedJson> {
            return store::ToJson(TRY(scenes.RemoveNoteImage(scene, path)));
        });
}

}  // namespace glyphwick::bridge
