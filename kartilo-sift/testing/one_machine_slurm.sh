# A one-machine Slurm for the cluster test and the benchmark, started without systemd: munged as
# the munge user on a socket of its own, slurmctld and slurmd from a slurm.conf in a folder of
# their own, on loopback ports of their own, so that nothing else on the machine is touched.
# Source it, then:
#   start_one_machine_slurm FOLDER   exports SLURM_CONF; on failure prints Slurm's own messages
#                                     and returns 1
#   stop_one_machine_slurm FOLDER    stops the three daemons by the process ids they wrote
#   wait_for_slurm_job JOB SECONDS    returns 1 when the job is still queued after SECONDS
# Callers stop the daemons in an EXIT trap, and turn TERM and INT into an exit so that the trap
# runs when a time-out ends them.

stop_one_machine_slurm() {
  local folder=$1 pid_file pid
  for pid_file in "$folder/slurmd.pid" "$folder/slurmctld.pid" "$folder/munge/munged.pid"; do
    [[ -s $pid_file ]] || continue
    pid=$(<"$pid_file")
    kill "$pid" 2>/dev/null || continue
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  return 0
}

start_one_machine_slurm() {
  local folder=$1 daemon
  for daemon in munged slurmctld slurmd sbatch squeue sinfo; do
    if ! command -v "$daemon" >/dev/null; then
      echo "$daemon is missing: scripts/install-deps installs slurmctld slurmd slurm-client munge"
      return 1
    fi
  done
  if [[ $(id -u) != 0 ]]; then
    echo "starting slurmd and munged needs root"
    return 1
  fi
  # munged runs as the munge user, which must reach its folder inside; it refuses a socket
  # folder others may write to.
  chmod 755 "$folder"
  mkdir -p "$folder/munge" "$folder/state" "$folder/spool"
  chown munge: "$folder/munge"
  chmod 711 "$folder/munge"
  if ! runuser -u munge -- munged --socket="$folder/munge/munge.socket" \
    --pid-file="$folder/munge/munged.pid" --log-file="$folder/munge/munged.log" \
    --seed-file="$folder/munge/munged.seed"; then
    echo "munged did not start:"
    cat "$folder/munge/munged.log"
    return 1
  fi

  local host port
  host=$(hostname -s)
  port=$((20000 + RANDOM % 20000))
  cat >"$folder/slurm.conf" <<CONF
ClusterName=kartilo
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$port
SlurmdPort=$((port + 1))
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$folder/munge/munge.socket
SlurmUser=root
SlurmdUser=root
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
DefMemPerCPU=500
MpiDefault=none
ReturnToService=2
SchedulerType=sched/backfill
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/none
StateSaveLocation=$folder/state
SlurmdSpoolDir=$folder/spool
SlurmctldPidFile=$folder/slurmctld.pid
SlurmdPidFile=$folder/slurmd.pid
SlurmctldLogFile=$folder/slurmctld.log
SlurmdLogFile=$folder/slurmd.log
NodeName=$host NodeAddr=127.0.0.1 CPUs=$(nproc) RealMemory=2000 State=UNKNOWN
PartitionName=main Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
  export SLURM_CONF=$folder/slurm.conf

  local started=1
  if ! slurmctld -f "$SLURM_CONF" 2>"$folder/slurmctld.err"; then
    echo "slurmctld did not start: $(<"$folder/slurmctld.err")"
    started=0
  elif ! slurmd -f "$SLURM_CONF" 2>"$folder/slurmd.err"; then
    echo "slurmd did not start: $(<"$folder/slurmd.err")"
    started=0
  else
    # A client that cannot reach the controller waits for its own time-outs: bound each call.
    started=0
    local deadline=$((SECONDS + 30))
    while ((SECONDS < deadline)); do
      if [[ $(timeout 5 sinfo -h -N -o %t 2>/dev/null) == idle* ]]; then started=1; break; fi
      sleep 0.2
    done
    ((started)) || echo "the node did not become idle in 30 s: $(timeout 5 sinfo -N 2>&1)"
  fi
  if ((!started)); then
    echo "Slurm's own messages:"
    tail -n 20 "$folder/slurmctld.log" "$folder/slurmd.log" "$folder/munge/munged.log"
    return 1
  fi
}

wait_for_slurm_job() {
  local job=$1 deadline=$((SECONDS + $2))
  while ((SECONDS < deadline)); do
    [[ -z $(timeout 5 squeue -h -j "$job" 2>/dev/null) ]] && return 0
    sleep 0.2
  done
  return 1
}
