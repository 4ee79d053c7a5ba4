// The desktop program's application object: what an event handler lets out (a store
// file that cannot be written) is told and the event loop goes on, instead of ending
// the program.

#include "ui/qt/GuardedApplication.h"

#include "foundation/QNZoleftpFileStream.h"
#include "tests/uiqt/QtApp.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include <string>
#include <vector>

namespace tq::test {
namespace {

TEST(GuardedApplicationTest, ExceptionOfAnEventHandlerIsToldAndTheLoopGoesOn) {
    auto* app = dynamic_cast<TGuardedApplication*>(&QtApp());
    ASSERT_NE(app, nullptr);
    std::vector<std::string> told;
    app->OnFailure = [&](const std::string& what) { told.push_back(what); };
    bool later = false;
    QTimer::singleShot(0, app, [] { throw EStreamWriteError("Cannot write \"x\": No space left on device"); });
    QTimer::singleShot(20, app, [&] { later = true; });
    QElapsedTimer clock;
    clock.start();
    while (!later && clock.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    app->OnFailure = nullptr;
    EXPECT_TRUE(later) << "the loop went on";
    EXPECT_EQ(told, std::vector<std::string>{"Cannot write \"x\": No space left on device"});
}

} // namespace
} // namespace tq::test
