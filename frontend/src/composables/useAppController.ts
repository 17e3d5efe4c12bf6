// The page's start-up sequence and its page-wide event subscriptions.
import { nextTick } from 'vue'
import { api } from '../bridge/api'
import { eventsReady, onEvent } from '../bridge/events'
import type { EventPayload } from '../bridge/records'
import { messageOf } from '../logic/errorText'
import { notReadyStatus } from '../stores/runtime'
import { useErrorDialog, useRun, useRuntime, useWorkbench } from '../stores/instances'
import { useShellPanels } from '../stores/shellPanels'

export function startAppController(): () => void {
  const runtime = useRuntime()
  const run = useRun()
  const workbench = useWorkbench()
  const errors = useErrorDialog()

  const unsubscribe = [
    onEvent('env:status', (p) => runtime.applyStatus(p)),
    onEvent('env:progress', (p) => runtime.applyProgress(p)),
    onEvent<EventPayload>('app:error', (p) => {
      const message = p.message || '未知错误'
      runtime.applyStatus(notReadyStatus('app_error', message))
      errors.open(message)
    }),
    ...Object.entries(run.handlers).map(([name, h]) => onEvent(name, h)),
    onEvent('screening:state', (p) => useShellPanels().applyScreeningState(p)),
  ]

  api.GetEnvironmentStatus().then(
    (status) => runtime.applyStatus(status),
    (err) => runtime.applyStatus(notReadyStatus('load_failed', messageOf(err))),
  )

  eventsReady()
    .then(() => {
      performance.mark('glyphwick:initialize-called')
      return api.InitializeApp()
    })
    .then(
      async (init) => {
        runtime.applyStatus(init?.environment)
        workbench.applySnapshot(init?.workspace)
        // Lets a benchmark read when the first workbench was drawn.
        nextTick(() => performance.mark('glyphwick:workbench-rendered'))
        await workbench.restoreSelection()
        runtime.finishInit('Runtime ready')
      },
      (err) => {
        const message = messageOf(err)
        errors.open(message)
        runtime.failInit(message)
      },
    )

  return () => unsubscribe.forEach((u) => u())
}
