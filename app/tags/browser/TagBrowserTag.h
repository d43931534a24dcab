#pragma once

#include <memory>
#include <optional>

#include "cloud/MobileScreenshot.h"
#include "common/Date.h"
#include "ocr/TaggedMoment.h"

namespace tavrinox {

// One entry of the tag browser: a tagged moment of the recording or a phone
// screenshot. An entry with a moment is a moment entry whatever else it holds.
struct TagBrowserTag {
    std::shared_ptr<mnemix::cloud::MobileScreenshot> screenshot;
    std::optional<mnemix::TaggedMoment> moment;

    bool isMoment() const { return moment.has_value(); }
    // The moment's date, else the screenshot's, else 1970.
    mnemix::Date date() const {
        if (moment) return moment->date;
        if (screenshot) return screenshot->creationDate();
        return mnemix::Date::fromTimeIntervalSince1970(0);
    }
};

}  // namespace tavrinox
