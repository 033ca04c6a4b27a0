# libvkusb's VKUSB_Transceive on the simulated bus, on a bus that answers an idle
# read at once and on one that behaves like a real bus, against the raw libusb
# exchange of the same bytes; another build of the library (today's main) may be
# measured in the same run.
if(TARGET vkusb_sim AND TARGET usbsim AND TARGET vkusb_api_binding)
  vk_add_benchmark(bench_usb SOURCES ${CMAKE_CURRENT_LIST_DIR}/usb_bench.cpp LIBS usbsim vkusb_api_binding
                   RUNTIME_DEPS vkusb_sim)
endif()
