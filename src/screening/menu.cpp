#include "screening/menu.h"

#include <utility>

namespace glyphwick::screening {

namespace {

// Right-clicks beyond this many while a menu is open are dropped rather than shown one after another.
constexpr int kMaxWaiting = 4;

}  // namespace

Menu::Menu(Handlers handlers) : handlers_(std::move(handlers)) {}

Menu::~Menu() { Uninstall(); }

void Menu::Install() {
    std::lock_guard hook(hookMu_);
    if (grab_)
        return;
    {
        std::lock_guard lock(postMu_);
        if (!sequence_)
            sequence_ = std::make_unique<SerialExecutor>();
    }
    // On the grab's thread; the press is ours already (the pointer does not wait for this).
    auto grabbed = x11::RightClickGrab::Start([this](WindowId w) {
        if (handlers_.drawActive && handlers_.drawActive()) {
            if (handlers_.exitDraw)
                post([this](std::stop_token) { handlers_.exitDraw(); });
            return;  // a right-click ends the pen
        }
        if (w == 0 || !handlers_.onContextMenu || !handlers_.isSlide || !handlers_.isSlide(w))
            return;
        post([this, w](std::stop_token stop) { handlers_.onContextMenu(w, stop); });
    });
    if (grabbed)
        grab_ = std::move(*grabbed);
}

void Menu::Uninstall() {
    std::lock_guard hook(hookMu_);
    grab_.reset();  // joins the grab's thread: no post comes after this
    std::unique_ptr<SerialExecutor> sequence;
    {
        std::lock_guard lock(postMu_);
        sequence = std::exchange(sequence_, nullptr);
        waiting_ = 0;
    }
    // Outside postMu_: a menu starting now takes it to count itself out.
    if (sequence)
        sequence->Stop();
}

void Menu::Watch(WindowId w) {
    std::lock_guard hook(hookMu_);
    if (grab_ && w)
        grab_->Watch(w);
}

void Menu::Forget(WindowId w) {
    std::lock_guard hook(hookMu_);
    if (grab_ && w)
        grab_->Forget(w);
}

void Menu::post(std::function<void(std::stop_token)> job) {
    std::lock_guard lock(postMu_);
    if (!sequence_ || waiting_ >= kMaxWaiting)
        return;
    if (sequence_->Post([this, sequence = sequence_.get(), job = std::move(job)](std::stop_token stop) {
            {
                std::lock_guard lock(postMu_);
                if (sequence_.get() == sequence && waiting_ > 0)
                    --waiting_;
            }
            job(stop);
        }))
        ++waiting_;
}

}  // namespace glyphwick::screening
