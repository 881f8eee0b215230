# Runs the configure-time check of the updater key on -DKEY=<value> (cmake -P); prints
# "key accepted" when the check lets it through.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/minisign.cmake)
qz_check_minisign_pubkey(QZ_UPDATER_PUBKEY "${KEY}")
message("key accepted")
