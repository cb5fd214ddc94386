kx_fuzz(rpc LIBS kx_rpc kx_net kx_support)
