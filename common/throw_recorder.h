#pragma once

#include <boost/stacktrace/stacktrace_fwd.hpp>

namespace kartilo::common {

// Where the last C++ exception was thrown, for the crash report.
//
// Why: the crash handler catches at the boundary (a slot, main), after the stack has unwound,
// so without this a report could only name where a failure was caught. throw_recorder.cpp
// defines __cxa_throw, which every C++ throw calls: it records the frames, then hands over to
// the C++ runtime's own __cxa_throw (found with dlsym(RTLD_NEXT)). The programs export the
// symbol (common_ui's link option), so throws inside shared libraries come here as well.
//
// What it costs: every throw of the process, caught or not and whichever library throws it,
// walks its stack once (addresses only) and keeps the frames per thread: about 6 microseconds
// more per throw on the build machine, where a throw and catch alone takes about 4.
// Only programs that link common_ui have the hook; the engine and the core libraries do not.
//
// The frames of the calling thread's last C++ throw; null when this thread has not thrown.
// Names are looked up only when a report needs them.
const boost::stacktrace::stacktrace* lastThrowFrames();

}  // namespace kartilo::common
