# The library's tests on Windows, run under Wine: the same tests as on Linux where the
# code is the same, and the Windows parts' own (Credential Manager, the Win32 lock and
# stamp). Loopback web hosts come from the broker of tools/windows.sh.
add_library(kavro_signin_test_support INTERFACE)
target_link_libraries(kavro_signin_test_support INTERFACE kavro_shared_signin ws2_32)

foreach(name record url net)
  kavro_test(kavro_signin_${name}_test ${signin_src}/${name}_test.cpp)
  target_link_libraries(kavro_signin_${name}_test PRIVATE kavro_signin_test_support)
endforeach()

kavro_test(kavro_signin_dir_windows_test ${signin_src}/dir_windows_test.cpp)
target_link_libraries(kavro_signin_dir_windows_test PRIVATE kavro_signin_test_support)

kavro_test(kavro_signin_vault_wincred_test ${signin_src}/vault_wincred_test.cpp)
target_link_libraries(kavro_signin_vault_wincred_test PRIVATE kavro_signin_test_support)
