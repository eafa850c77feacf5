#include "console/whole_step.h"

#include "files/dos_error.h"

namespace tw {

void WholeSteps::run(const std::function<void()>& step) {
    std::lock_guard<std::mutex> guard(running_);
    if (ending_) throw DosError{DosCode::break_key, ""};
    step();
}

void WholeSteps::end_between() {
    std::lock_guard<std::mutex> guard(running_);
    ending_ = true;
}

WholeSteps& program_steps() {
    static WholeSteps steps;
    return steps;
}

}  // namespace tw
