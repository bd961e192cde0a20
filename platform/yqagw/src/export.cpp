// The shared library is the core library whole; this unit only gives it a source.
