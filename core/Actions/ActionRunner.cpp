/*
 * Works through the steps in order and reports the first success, or failure once the list is
 * exhausted. Immediate steps are handled in a loop; a launch leaves the loop, and its callback
 * either completes the run or resumes at the next step.
 */
#include "core/Actions/ActionRunner.h"

namespace kestrune {

namespace {

// Shared with the launch callback, which may fire after run() has returned and still needs the
// steps, effects and completion.
struct Run {
    std::vector<ActionStep> steps;
    std::shared_ptr<ActionEffects> effects;
    std::function<void(bool)> completion;
};

void runFrom(std::shared_ptr<Run> run, size_t index) {
    using namespace ActionSteps;
    // Steps that answer at once are tried in this loop; an application launch continues from its report.
    for (; index < run->steps.size(); ++index) {
        const ActionStep& step = run->steps[index];
        bool worked = false;
        if (const auto* open = std::get_if<OpenApp>(&step)) {
            run->effects->openApp(open->path, open->args, [run, index](bool opened) {
                if (opened) {
                    run->completion(true);
                } else {
                    // If a launch at index 0 fails, the run resumes at index 1 and does not retry
                    // the launch.
                    runFrom(run, index + 1);
                }
            });
            return;
        }
        if (const auto* chord = std::get_if<Chord>(&step)) {
            worked = run->effects->post(chord->chord);
        } else if (const auto* letter = std::get_if<LetterChord>(&step)) {
            worked = run->effects->post(letter->letter, letter->flags);
        } else if (const auto* key = std::get_if<SystemKeyPress>(&step)) {
            worked = run->effects->post(key->key);
        } else {
            // Takes whatever the tests above did not match, which is Lock; a new step type needs
            // its own branch, or it would lock the screen.
            worked = run->effects->lock();
        }
        if (worked) {
            run->completion(true);
            return;
        }
    }
    run->completion(false);
}

}  // namespace

void ActionRunner::run(std::vector<ActionStep> steps, std::shared_ptr<ActionEffects> effects,
                       std::function<void(bool)> completion) {
    // Without effects the list is emptied, so the loop never dereferences the null pointer and the
    // completion gets false.
    if (!effects) steps.clear();
    runFrom(std::make_shared<Run>(Run{std::move(steps), std::move(effects), std::move(completion)}), 0);
}

}  // namespace kestrune
