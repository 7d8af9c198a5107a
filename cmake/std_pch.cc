// Carries the precompiled standard-library header that libraries reuse.
