#pragma once
// Drives a modal dialog from inside its exec(): once it is the active modal widget,
// `act` runs on it (set fields, click a button) and must close it. A dialog still open
// afterwards fails the test and is rejected, so a broken test ends instead of hanging.

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>

namespace tq::test {

inline void WhenModal(std::function<void(QWidget*)> act, int triesLeft = 200) {
    QTimer::singleShot(10, [act = std::move(act), triesLeft]() mutable {
        if (QWidget* w = QApplication::activeModalWidget()) {
            act(w);
            if (w->isVisible()) {
                ADD_FAILURE() << "the dialog is still open";
                if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
            }
            return;
        }
        if (triesLeft > 0) WhenModal(std::move(act), triesLeft - 1);
    });
}

} // namespace tq::test
