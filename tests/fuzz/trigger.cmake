kx_fuzz(trigger LIBS kx_policy)
