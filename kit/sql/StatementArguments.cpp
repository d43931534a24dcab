#include "sql/StatementArguments.h"

namespace mnemix::sql {

void StatementArguments::append(DatabaseValue value) { positional_.push_back(std::move(value)); }

void StatementArguments::set(const std::string& name, DatabaseValue value) {
    for (auto& entry : named_) {
        if (entry.first == name) {
            entry.second = std::move(value);
            return;
        }
    }
    named_.emplace_back(name, std::move(value));
}

const DatabaseValue* StatementArguments::find(std::string_view name) const {
    for (auto& entry : named_)
        if (entry.first == name) return &entry.second;
    return nullptr;
}

}  // namespace mnemix::sql
