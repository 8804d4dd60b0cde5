// The test peers live in the other files of this folder; this file only keeps the library non-empty.
