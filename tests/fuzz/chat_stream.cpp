// The chat answer's event stream, fed in chunks cut where the input says: the reply (or the failure)
// must not depend on where the network happened to split the bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ai/openai/wire.h"

using glyphwick::ai::openai::StreamReader;

namespace {

// The reply, or "!" and the failure, of a reader fed these pieces in order.
std::string read(const std::vector<std::string_view>& pieces, std::size_t lineCap) {
    StreamReader reader(lineCap);
    for (auto piece : pieces) {
        auto fed = reader.Feed(piece);
        if (!fed)
            return "!" + fed.error().Message();
        if (*fed)
            break;
    }
    auto reply = reader.Finish();
    return reply ? *reply : "!" + reply.error().Message();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    // A small line cap reaches the over-long-line rule with small inputs; the real one the rest.
    std::size_t lineCap = input.ConsumeBool() ? 64 : StreamReader::kDefaultLineCap;
    std::vector<std::size_t> cuts;
    for (int n = input.ConsumeIntegralInRange(0, 16); n > 0; --n)
        cuts.push_back(input.ConsumeIntegralInRange<std::size_t>(0, 4096));
    std::string stream = input.ConsumeRemainingBytesAsString();

    std::vector<std::string_view> pieces;
    std::string_view rest(stream);
    for (auto cut : cuts) {
        cut = std::min(cut, rest.size());
        pieces.push_back(rest.substr(0, cut));
        rest.remove_prefix(cut);
    }
    pieces.push_back(rest);
    if (read({stream}, lineCap) != read(pieces, lineCap))
        std::abort();
    return 0;
}
