# Task runtime bursts: 200,000 trivial spawns; blocking jobs that wait for each other.
lv_bench(core_bench SOURCES core/task_bench.cpp LIBS lv::core)
