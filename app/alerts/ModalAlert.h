#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavrinox {

// The first button answers 1000, the next 1001 and so on.
inline constexpr int firstButtonReturn = 1000;

// Shows an informational alert with the buttons in order, brings the app to
// the front and runs it modally. Main thread only.
int runModalAlert(const std::string& message, const std::vector<std::string>& buttons);

// Asks for one line of text: the message, the informative text, a 600 × 24
// field holding `defaultValue`, and the buttons "OK" and "Cancel". OK answers
// the field's text (empty when cleared), Cancel none. Does not bring the app
// to the front. With a runner set it answers the runner's choice of the two
// buttons with the default value. Main thread only.
std::optional<std::string> runTextInputAlert(const std::string& message, const std::string& informativeText,
                                             const std::optional<std::string>& defaultValue = std::nullopt);

// What runModalAlert() shows the alert with; tests put one here that records
// the texts and answers. Returns the previous one; an empty function restores
// the message box.
using ModalAlertRunner =
    std::function<int(const std::string& message, const std::vector<std::string>& buttons)>;
ModalAlertRunner setModalAlertRunner(ModalAlertRunner runner);

// The same alert without waiting for it: it shows and this returns;
// `answered` (may be empty) gets the response of the pressed button later,
// on the main thread. With a runner set (tests, PILVAR_ALERT_ANSWER) the
// runner answers at once. Main thread only.
void showAlert(const std::string& message, const std::vector<std::string>& buttons,
               std::function<void(int response)> answered = {});

}  // namespace tavrinox
