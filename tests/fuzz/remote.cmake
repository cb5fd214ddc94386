kx_fuzz(remote LIBS kx_dm_remote kx_db kx_btree kx_sys kx_support)
