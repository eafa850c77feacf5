// The updater's questions as its dialogue asks them, for tests that drive a
// built program through them in a pseudo-terminal.
#pragma once

#include <string>
#include <vector>

#include "tests/harness/pty_session.h"

namespace tw::test {

// The updater's questions of an active event, in the order it asks them.
inline const std::vector<std::string> kActiveEventQuestions = {"Is a Timed Event Active (Y/N) ?",
                                                               "Ex. 06:00 ?",
                                                               "(Y/N) ?",
                                                               "Suspend All Activity ?",
                                                               "Disallow Uploads Prior to an Event ?",
                                                               "Minutes Prior to Disallow Uploads ?",
                                                               "Sliding One (Y/N)?"};

// Types each of `replies` and Enter once its question of `questions` shows; false when
// one does not show within `timeout` seconds, with what the screen showed instead in `screen`.
bool answer_in_turn(PtySession& session, const std::vector<std::string>& questions,
                    const std::vector<std::string>& replies, std::string& screen, double timeout = 10);

}  // namespace tw::test
