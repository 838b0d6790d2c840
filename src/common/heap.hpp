#pragma once
// The memory the process heap keeps. A large project is read into many small blocks; glibc keeps
// what they free for the process (its thresholds rise with the largest block freed, and a
// thread's arena never shrinks its top below them), so a project opened and closed would stay
// resident for the rest of the run.
namespace tobrel::heap {

// At start-up: fixed thresholds, so that a large block goes back to the system when freed and a
// free heap top is trimmed, in every thread's arena.
void keep_thresholds_fixed();
// Hands the free blocks of every arena back to the system: once a document has been released.
void give_back_free_memory();

}  // namespace tobrel::heap
