/*
 * Answers a dialogue in step with its screen: each reply is typed only after the wait for its
 * question succeeds. The shorter list ends the loop, and extras are ignored.
 */
#include "updater/tests/event_questions.h"

namespace tw::test {

bool answer_in_turn(PtySession& session, const std::vector<std::string>& questions,
                    const std::vector<std::string>& replies, std::string& screen, double timeout) {
    for (std::size_t i = 0; i < questions.size() && i < replies.size(); ++i) {
        if (!session.wait_for_text(questions[i], timeout)) {
            screen = "no " + questions[i] + " on:\n" + session.screen_text();
            return false;
        }
        session.type(replies[i] + "\r");
    }
    return true;
}

}  // namespace tw::test
