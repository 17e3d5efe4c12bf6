// Shows the first-run tour with driver.js over the workbench and wires its flow to the page.
import { driver, type DriveStep, type Driver } from 'driver.js'
import 'driver.js/dist/driver.css'
import '../styles/tour.css'
import { nextTick } from 'vue'
import { api } from '../bridge/api'
import { anchorSelector, endStatus, LAST_STEP, TOUR_STEPS } from '../logic/tour'
import { useWorkbench } from '../stores/instances'
import { createTour, type ShownTour, type Tour, type TourHooks } from '../stores/tour'
import { useLayoutMode } from './useLayoutMode'

const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()))

// A layout change slides the columns; the highlight is measured once they have settled.
async function redraw() {
  await nextTick()
  await frame()
  const moving = document.getAnimations().filter((a) => a instanceof CSSTransition)
  const settled = Promise.allSettled(moving.map((a) => a.finished))
  await Promise.race([settled, new Promise((resolve) => setTimeout(resolve, 1000))])
  await frame()
}

// The tour dims the page in the theme's text colour.
function overlayColour(): string {
  return getComputedStyle(document.documentElement).getPropertyValue('--text').trim() || '#000000'
}

// steps: indexes of the tour's steps shown this time. When the visualise step had to be skipped, the
// final step keeps its buttons and its "完成" finishes the tour.
function driveSteps(steps: number[], onDone: () => void): DriveStep[] {
  return steps.map((i, position) => {
    const step = TOUR_STEPS[i]
    const last = i === LAST_STEP
    const finalWithButtons = !last && position === steps.length - 1
    return {
      element: step.anchor ? anchorSelector(step.anchor) : undefined,
      // Only the last step's button takes the pointer: clicking it is how the tour is finished.
      disableActiveInteraction: !last,
      popover: {
        title: step.title,
        description: step.text,
        side: step.side,
        align: step.align,
        ...(last ? { showButtons: [] } : {}),
        ...(finalWithButtons ? { onNextClick: onDone } : {}),
      },
    }
  })
}

export function showTour(steps: number[], from: number, hooks: TourHooks): ShownTour {
  let finished = false
  // A tour that failed to start is taken down without recording an end.
  let failed = false
  let drv: Driver | null = null
  let unlisten = () => {}
  // The button's own handler (the visualise action) runs first: it was registered earlier.
  const onVisualize = () => {
    finished = true
    drv?.destroy()
  }
  const stepAt = (position: number | undefined) => steps[position ?? 0]
  // driver.js leaves the arrow keys to the buttons shown, and the last step shows none; going back from
  // it is done here, before driver.js sees the key.
  const onKeyUp = (ev: KeyboardEvent) => {
    if (ev.key !== 'ArrowLeft' || !drv || stepAt(drv.getActiveIndex()) !== LAST_STEP) return
    ev.stopImmediatePropagation()
    drv.movePrevious()
  }
  drv = driver({
    steps: driveSteps(steps, onVisualize),
    animate: true,
    duration: 520,
    smoothScroll: true,
    allowClose: true,
    allowKeyboardControl: true,
    overlayClickBehavior: 'close',
    overlayColor: overlayColour(),
    overlayOpacity: 0.34,
    stagePadding: 10,
    stageRadius: 22,
    popoverOffset: 14,
    popoverClass: 'glyphwick-tour',
    showProgress: true,
    progressText: '{{current}} / {{total}}',
    nextBtnText: '继续',
    prevBtnText: '返回',
    doneBtnText: '完成',
    closeBtnLabel: '关闭教程',
    onHighlightStarted: (element, _step, opts) => {
      const index = stepAt(opts.index ?? opts.state.activeIndex)
      unlisten()
      unlisten = () => {}
      if (index === LAST_STEP && element) {
        element.addEventListener('click', onVisualize)
        unlisten = () => element.removeEventListener('click', onVisualize)
      }
      hooks.shown(index)
    },
    onDestroyed: () => {
      unlisten()
      window.removeEventListener('keyup', onKeyUp, true)
      drv = null
      if (!failed) hooks.ended(endStatus(finished))
    },
  })
  try {
    window.addEventListener('keyup', onKeyUp, true)
    drv.drive(from)
  } catch (err) {
    failed = true
    drv?.destroy()
    throw err
  }
  return {
    destroy: () => drv?.destroy(),
  }
}

// The page's tour; App schedules it when the loading screen has left and disposes of it on teardown.
export function createPageTour(): Tour {
  const workbench = useWorkbench()
  const { setLayoutMode } = useLayoutMode()
  return createTour({
    api,
    workspaceNames: () => workbench.workspaces.value.map((w) => w.name),
    currentWorkspace: () => workbench.currentWorkspace.value,
    isIdle: () => workbench.workspacePhase.value === 'idle',
    switchWorkspace: (name) => workbench.switchWorkspace(name, { quiet: true }),
    setSplitLayout: () => setLayoutMode('split'),
    redraw,
    hasElement: (selector) => document.querySelector(selector) !== null,
    show: showTour,
    log: (message) => console.error(message),
    setTimer: (run, ms) => {
      const timer = setTimeout(run, ms)
      return () => clearTimeout(timer)
    },
  })
}
