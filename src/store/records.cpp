/*
 * Turns the note records into the page's JSON objects, with keys in the order they are set here; a
 * document nests its images as an array holding one object per image, in the vector's order,
 * beside its markdown and revision.
 */
#include "store/notes.h"

namespace glyphwick::store {

OrderedJson ToJson(const NoteImage& image) {
    OrderedJson out = OrderedJson::object();
    out["name"] = image.name;
    out["alt"] = image.alt;
    out["dataUrl"] = image.dataUrl;
    out["relativePath"] = image.relativePath;
    return out;
}

OrderedJson ToJson(const std::vector<NoteImage>& images) {
    OrderedJson out = OrderedJson::array();
    for (const auto& image : images)
        out.push_back(ToJson(image));
    return out;
}

OrderedJson ToJson(const NoteDocument& note) {
    OrderedJson out = OrderedJson::object();
    out["markdown"] = note.markdown;
    out["images"] = ToJson(note.images);
    out["revision"] = note.revision;
    return out;
}

}  // namespace glyphwick::store
