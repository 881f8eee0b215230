# Build settings: values the launcher is built with rather than values in code.
# Each one is a cache variable so a release build can set its own.
