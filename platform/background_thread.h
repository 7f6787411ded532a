// The plug-in's one kind of thread of its own: a piece of work off the
// host's thread, for the calls that may block for long (the first opening
// and an opening again after the device went away: tens of milliseconds on
// an audio server, half a minute on a wedged one; asking the server which
// output is the default: audio/openal/default_output.h), the stream's render
// loop (audio/pulse/stream_thread.h) and a memory trim. Every one, what it
// touches and the longest it waits: docs/threads.md.
//
// Nobody waits for the thread (but the process's end, a moment: below): the
// work owns everything it touches (what its function captures), so the
// caller may go, Terminate included, while it runs. The code it runs stays
// mapped until it has ended: the thread holds a reference to the module that
// holds this code. On Windows it lets go of it as it exits
// (FreeLibraryAndExitThread), and it joins COM's multithreaded apartment,
// which DirectSound's device enumeration needs; elsewhere the caller's side
// lets go of it once the thread has ended (collectEndedThreads), as the
// dynamic loader offers a thread no way to unmap its own code on its way
// out.
#pragma once

#include <functional>

namespace kosound::platform {

// Starts work on a thread of its own and returns at once. False, with work
// not run, when no thread can be started (memory or threads run out).
bool startDetached(std::function<void()> work);

// Whether the process has begun to end (exit). From then on the threads'
// waits end at once and no thread starts: as exit begins, before any
// library's destructor runs, the threads still running are given a moment
// (kEndingPatience) to end and let go of what they hold of the libraries
// (a lost device's buffers, a connection), so that no library tears down
// its state under them. One blocked inside a library's own call is left to
// it, as before. Never on Windows, whose ExitProcess ends every other thread
// before a library is told. [any thread]
bool processEnding();

// Lets go of the references to the module that ended threads held (nothing
// to do on Windows, whose threads let go themselves). Only from inside a call
// the host makes into the module, never from a destructor that may run as
// the module is unloaded; at every start and from time to time; never waits.
void collectEndedThreads();

}  // namespace kosound::platform
