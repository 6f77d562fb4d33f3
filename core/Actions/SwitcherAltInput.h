#pragma once

#include "core/Input/InputInjecting.h"

#include <memory>

namespace kestrune {

// The app switcher's key strokes on Linux, where Alt+Tab is the switcher of nearly every desktop: passes
// every call on to the input controller, with the Command key (55) turned into the Option key (58, Alt).
// Alt therefore stays in the controller's held record while the switcher holds, and is released with
// everything else.
class SwitcherAltInput final : public InputInjecting {
public:
    explicit SwitcherAltInput(std::shared_ptr<InputInjecting> input) : input_(std::move(input)) {}

    bool isTrusted() const override { return input_->isTrusted(); }
    void moveCursor(double dx, double dy) override { input_->moveCursor(dx, dy); }
    void moveCursorToNormalized(double x, double y, int64_t display) override {
        input_->moveCursorToNormalized(x, y, display);
    }
    void click(const std::string& button, int64_t count) override { input_->click(button, count); }
    void drag(const std::string& button, bool down) override { input_->drag(button, down); }
    void scroll(double dx, double dy, ScrollUnit unit, std::optional<ScrollPhase> phase) override {
        input_->scroll(dx, dy, unit, phase);
    }
    void key(int64_t keycode, bool down, const std::vector<std::string>& mods) override {
        input_->key(keycode == kCommand ? kOption : keycode, down, mods);
    }
    void type(const std::string& text) override { input_->type(text); }

    static constexpr int64_t kCommand = 55;
    static constexpr int64_t kOption = 58;

private:
    const std::shared_ptr<InputInjecting> input_;
};

}  // namespace kestrune
