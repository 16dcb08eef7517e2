// Keeps the library non-empty while components are added.
