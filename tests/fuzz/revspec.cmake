kx_fuzz(revspec LIBS kx_dm_files)
