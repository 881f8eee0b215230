# Runs the floors' rule for one link, FROM -> TO, and prints "allowed" or the refusal.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/floors.cmake)
qz_link_refusal(${FROM} ${TO} refusal)
if(refusal)
  message("${refusal}")
else()
  message("allowed")
endif()
