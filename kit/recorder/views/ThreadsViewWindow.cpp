#include "recorder/views/ThreadsViewWindow.h"

#include "browser/views/ThreadsViewControllerWindow.h"
#include "recorder/views/MainView.h"

namespace mnemix {

void makeThreadsViewWindow() {
    ThreadsViewControllerWindow::open(
        new MainView, [](ThreadsViewController&) {}, [](ThreadsViewController&) {});
}

}  // namespace mnemix
