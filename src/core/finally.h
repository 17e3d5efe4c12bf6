#pragma once
// Runs a function on every way out of a scope: `Finally done{[&] { busy = false; }};`.

namespace glyphwick {

template <typename F>
struct Finally {
    F f;
    ~Finally() { f(); }
};
template <typename F>
Finally(F) -> Finally<F>;

}  // namespace glyphwick
