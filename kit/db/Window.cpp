#include "db/Window.h"

#include "common/Stats.h"

namespace mnemix {

std::uint32_t Window::number() const {
    return windowInfoDict.value(platform::WindowKey::number).toUInt();
}

std::string Window::title() const {
    const QVariant v = windowInfoDict.value(platform::WindowKey::name);
    if (v.typeId() == QMetaType::QString) return v.toString().toStdString();
    return {};
}

std::vector<Window> copyWindowInfoList(std::uint32_t options) {
    Stats::global()->count(Stats::Event::windowList);
    std::vector<Window> windows;
    for (auto& info : platform::windowInfoList(options)) windows.push_back(Window{std::move(info), -1});
    return windows;
}

WindowFindError::WindowFindError(Kind kind, std::string text)
    : std::runtime_error("waitForSysWindowNotFound(\"" + text + "\")"), kind_(kind), text_(std::move(text)) {}

WindowFindError WindowFindError::waitForSysWindowNotFound(std::string text) {
    return WindowFindError(Kind::waitForSysWindowNotFound, std::move(text));
}

Promise<Window> findSysWindow(const std::string& titleContaining, const std::vector<Window>& allWindows) {
    for (const auto& window : allWindows)
        if (window.title().find(titleContaining) != std::string::npos)
            return Promise<Window>::fulfilled(window);
    return Promise<Window>::rejectedWith(WindowFindError::waitForSysWindowNotFound(titleContaining));
}

}  // namespace mnemix
