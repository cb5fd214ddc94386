kx_fuzz(revrec LIBS kx_dm_files)
