// Scene notes and their pictures: no context guard, no events.

#include "bridge/app.h"

namespace glyphwick::bridge {

namespace {

Result<std::vector<store::NoteImageInput>> imageInputs(const Json& list) {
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

void App::bindNoteMethods() {
    dispatcher_.Bind<std::string>("GetScriptNote", [this](const std::string& scene) -> Result<OrderedJson> {
        return NoteDocumentJson(TRY(fileStore_.ReadNote(scene)));
    });
    dispatcher_.Bind<std::string, std::string>(
        "SaveScriptNote", [this](const std::string& scene, const std::string& markdown) -> Result<OrderedJson> {
            TRY(fileStore_.SaveNote(scene, markdown));
            return OrderedJson();
        });
    dispatcher_.Bind<std::string, Json>("AddScriptNoteImages",
                                        [this](const std::string& scene, const Json& images) -> Result<OrderedJson> {
                                            auto inputs = TRY(imageInputs(images));
                                            return NoteDocumentJson(TRY(fileStore_.AddNoteImages(scene, inputs)));
                                        });
    dispatcher_.Bind<std::string, std::string>(
        "RemoveScriptNoteImage", [this](const std::string& scene, const std::string& path) -> Result<OrderedJson> {
            return NoteDocumentJson(TRY(fileStore_.RemoveNoteImage(scene, path)));
        });
}

}  // namespace glyphwick::bridge
