// Keeps the library non-empty until the app has modules of its own.
