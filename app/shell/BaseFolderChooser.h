#pragma once

#include <functional>
#include <string>

class QFileDialog;

namespace platform {
class UserDefaults;
}

namespace tavrinox {

// The folder chooser offered when Alt alone is held at launch: it picks
// the base folder of all of Pilvar's data for this and later runs.
class BaseFolderChooser {
public:
    static inline const std::string title = "Select folder for your Pilvar";
    static inline const std::string defaultsKey = "baseURL";

    // Shows the chooser without blocking and returns it (it deletes itself
    // when closed). On OK with a folder, the folder's absolute file URL is
    // stored under "baseURL" in `defaults`; on cancel nothing is stored.
    // Either way `completion` then runs once, on the main thread.
    static QFileDialog* show(platform::UserDefaults& defaults, std::function<void()> completion);
};

}  // namespace tavrinox
