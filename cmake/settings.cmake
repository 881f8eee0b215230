# Build settings: values the launcher is built with rather than values in code.
# Each one is a cache variable so a release build can set its own.

# The store salt: 62 printable ASCII characters hashed before the client id into the key that
# seals the local store's values. Changing it makes every sealed value of existing installs
# unreadable. '"', '\', ';' and '#' are left out so the value passes through the build intact.
set(QZ_STORE_SALT "CP:13_nN@[K|C3H2+>+wBcu**rzb]+]U<(Be!9-Xlzr/Z!kBF7q}cd,dHx<r7V"
    CACHE STRING "The 62-character salt of the local store's key")
string(LENGTH "${QZ_STORE_SALT}" _qz_salt_length)
if(NOT _qz_salt_length EQUAL 62 OR NOT QZ_STORE_SALT MATCHES "^[ -~]+$"
   OR QZ_STORE_SALT MATCHES "[\"\\\\;#]")
  message(FATAL_ERROR "QZ_STORE_SALT must be 62 printable ASCII characters without '\"', '\\', ';' or '#'")
endif()
