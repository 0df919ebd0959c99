#include "common/crash_report.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <climits>

namespace kartilo::common {
namespace {

CrashDetails sampleFailure() {
  return {
      "std::runtime_error",
      "the base image is gone",
      {"kartilo::sift::MainWindow::onRun() at main_window.cpp:120", "QAbstractButton::clicked()"},
      QDateTime(QDate(2026, 3, 5), QTime(9, 7, 2))};
}

CrashContext sampleContext() {
  return {"SIFT v.5.0", "/home/u/.Kartilo-T/Kartilo-SIFT.log", "help@example.org",
          "Linux 6.1.0 #1 SMP", "Linux64bit"};
}

const QString kBody = QString(80, '-') + "\n2026-03-05, 09:07:02\n" + QString(80, '-') +
                      "\nstd::runtime_error: \nthe base image is gone\n" + QString(80, '-') +
                      "\nkartilo::sift::MainWindow::onRun() at main_window.cpp:120\n"
                      "QAbstractButton::clicked()\n\n" +
                      QString(80, '-') + "\nLinux 6.1.0 #1 SMP\n-\nLinux64bit";

TEST(CrashReport, LogHoldsTheVersionLineAndTheBody) {
  EXPECT_EQ(crashLogText(sampleFailure(), sampleContext()), "SIFT v.5.0\n" + kBody);
}

TEST(CrashReport, BoxAddsTheNoticeNamingTheLog) {
  EXPECT_EQ(crashBoxText(sampleFailure(), sampleContext()),
            "SIFT v.5.0\n"
            "An unhandled exception occurred. Please report the problem\n"
            "via email to help@example.org.\n"
            "You can use Control+C to copy this entire window.\n"
            "\n"
            "A log has been written to\n"
            "\"/home/u/.Kartilo-T/Kartilo-SIFT.log\".\n"
            "\n"
            "Error information:\n" +
                kBody);
}

TEST(CrashReport, SystemLinesDescribeThisMachine) {
  utsname machine{};
  ASSERT_EQ(uname(&machine), 0);
  const QString bits = QString::number(sizeof(void*) * CHAR_BIT) + "bit";
  EXPECT_EQ(currentOsDescription(),
            QString("%1 %2 %3").arg(machine.sysname, machine.release, machine.version));
#ifdef __linux__
  EXPECT_EQ(currentOsNameWithBits(), "Linux" + bits);
#endif
  // The report ends with them, after the last separator.
  CrashContext context = sampleContext();
  context.osDescription = currentOsDescription();
  context.osNameWithBits = currentOsNameWithBits();
  EXPECT_TRUE(crashLogText(sampleFailure(), context)
                  .endsWith(QString(80, '-') + "\n" + machine.sysname + ' ' + machine.release +
                            ' ' + machine.version + "\n-\n" + currentOsNameWithBits()));
}

}  // namespace
}  // namespace kartilo::common
