# The folder layering: which folders each folder may include and call. The
# build gives each folder an include view holding only these folders and
# links each folder's objects with only these (a wrong-way include or call
# fails the build), and check_layering.cmake checks every include against
# this table. tests/, tools/ and fuzz/ may use anything.
#
# r2 and mfcr2 are one personality over two folders (trunk control and line
# signalling; register signalling) that share the trunk record, the one pair
# allowed to use each other.
set(E1_FOLDERS platform sim runtime netutil upgrade transport mplink pri r2 mfcr2 gw_trace board)

set(E1_LAYER_platform "")
set(E1_LAYER_sim platform)
set(E1_LAYER_runtime platform)
set(E1_LAYER_netutil runtime platform)
set(E1_LAYER_upgrade runtime platform)
set(E1_LAYER_transport runtime platform)
set(E1_LAYER_mplink transport upgrade netutil runtime platform)
set(E1_LAYER_pri mplink transport upgrade netutil runtime platform)
set(E1_LAYER_r2 mfcr2 mplink transport upgrade netutil runtime platform)
set(E1_LAYER_mfcr2 r2 mplink transport upgrade netutil runtime platform)
set(E1_LAYER_gw_trace pri r2 mfcr2 mplink transport upgrade netutil runtime platform)
set(E1_LAYER_board gw_trace pri r2 mfcr2 mplink transport upgrade netutil runtime platform sim)
