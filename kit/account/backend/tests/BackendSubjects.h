#pragma once

#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "MemoryBackend.h"
#include "account/backend/LocalBackend.h"

// One backend under the contract suite, with what the suite may do to the
// service behind it. An absent hook is a service without that power.
struct Subject {
    mnemix::backend::Backend backend;
    // Makes an account the service knows (absent: only the desktop user).
    std::function<void(const std::string& email, const std::string& password)> addAccount;
    // Sets what a function answers (absent: every function is a cloud one).
    std::function<void(const std::string& name, const nlohmann::json& answer)> setFunctionAnswer;
    // Signs in an account the records and objects may be written with.
    std::function<void()> signIn;
    std::shared_ptr<void> keepAlive;
};

struct SubjectMaker {
    std::string name;
    std::function<Subject()> make;
};

inline Subject memorySubject() {
    auto memory = std::make_shared<testsupport::MemoryBackend>();
    Subject s;
    s.backend = memory->backend();
    s.addAccount = [memory](const std::string& email, const std::string& password) {
        memory->account->book.create(email, password);
    };
    s.setFunctionAnswer = [memory](const std::string& name, const nlohmann::json& answer) {
        memory->functions->answers[name] = answer;
    };
    s.keepAlive = memory;
    return s;
}

inline Subject localSubject() {
    auto folder = std::make_shared<QTemporaryDir>();
    Subject s;
    s.backend = mnemix::backend::makeLocalBackend(folder->filePath("Backend").toStdString());
    s.keepAlive = folder;
    return s;
}

// Defined where the HTTP subject is: none when the loopback backend is not
// part of the run.
std::vector<SubjectMaker> httpSubjectMakers();

inline std::vector<SubjectMaker> subjectMakers() {
    std::vector<SubjectMaker> makers{{"Memory", memorySubject}, {"Local", localSubject}};
    for (auto& maker : httpSubjectMakers()) makers.push_back(std::move(maker));
    return makers;
}
