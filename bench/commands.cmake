lv_bench(commands_bench SOURCES commands/commands_bench.cpp LIBS lv::commands)
