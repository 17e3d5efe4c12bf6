// The page's single instances of its stores, each made on first use and wired to the others here.
import { watch } from 'vue'
import { api } from '../bridge/api'
import { onEvent } from '../bridge/events'
import { scrubKeys } from '../logic/aiSettings'
import { scaleInBrowser } from '../logic/imageScale'
import { createAIActivity } from './aiActivity'
import type { Subscribe } from './aiSession'
import { createAIProviders } from './aiProviders'
import { createAISettings } from './aiSettings'
import { createDesignCards } from './designCards'
import { createErrorDialog } from './errorDialog'
import { createCodeAI } from './codeAI'
import { createDesignSession } from './designSession'
import { createNoteAI } from './noteAI'
import { createNotes } from './notes'
import { createRun } from './run'
import { createRuntime } from './runtime'
import { createFigureExport, writeImageToClipboard } from './figureExport'
import { createScenePackages } from './scenePackages'
import { createScreening } from './screening'
import { createThumbnails } from './thumbnails'
import { createShellPanels } from './shellPanels'
import { createUnconfinedConsent } from './unconfinedConsent'
import { createUpdates } from './updates'
import { createWindowControls } from './windowControls'
import { createWorkbench, type NoteSync } from './workbench'
import { createWorkspacePackages } from './workspacePackages'

function singleton<T>(create: () => T): () => T {
  let made: { value: T } | null = null
  return () => (made ??= { value: create() }).value
}

// The notes store registers itself here when made; until then there is nothing to write, and the
// list sync reads every note whole.
interface NoteLink extends NoteSync {
  flush: () => Promise<void>
}
let noteLink: NoteLink = { flush: async () => {}, heldRevision: () => 0, apply: () => {} }
function registerNoteLink(link: NoteLink) {
  noteLink = link
}

// No error text shows the AI provider's key, whoever echoed it.
export const useErrorDialog = singleton(() =>
  createErrorDialog({
    conceal: (text) => {
      const ai = useAISettings()
      return scrubKeys(text, [ai.settings.value.key, ai.draft.value.key])
    },
  }),
)
export const useAIActivity = singleton(createAIActivity)
export const useShellPanels = singleton(createShellPanels)

export const useWorkbench = singleton(() =>
  createWorkbench({
    api,
    showError: (message) => useErrorDialog().open(message),
    isAIGenerating: () => useAIActivity().isGenerating.value,
    flushNote: () => noteLink.flush(),
    note: {
      heldRevision: (scene) => noteLink.heldRevision(scene),
      apply: (scene, note) => noteLink.apply(scene, note),
    },
  }),
)

export const useRun = singleton(() =>
  createRun({
    api,
    currentFile: () => useWorkbench().currentFile.value,
    codeContent: () => useWorkbench().currentCode(),
    isAISessionActive: () => useAIActivity().isSessionActive.value,
    showError: (err) => useErrorDialog().show(err),
    openError: (text, opts) => useErrorDialog().open(text, opts),
  }),
)

export const useRuntime = singleton(() =>
  createRuntime({
    api,
    isRunning: () => useRun().isRunning.value,
    showError: (message) => useErrorDialog().open(message),
  }),
)

export const useWindowControls = singleton(() =>
  createWindowControls({
    api,
    flush: () => useWorkbench().flushAll(),
    showError: (err) => useErrorDialog().show(err),
  }),
)

export const useWorkspacePackages = singleton(() =>
  createWorkspacePackages({ api, workbench: useWorkbench(), showError: (err) => useErrorDialog().show(err) }),
)

// The provider settings sent with every AI request, loaded at start-up and saved by the provider dialog.
export const useAISettings = singleton(() =>
  createAISettings({ api, showError: (message) => useErrorDialog().open(message) }),
)

// The presets, the connection test and the first use of the provider dialog.
export const useAIProviders = singleton(() => {
  const ai = useAISettings()
  const panels = useShellPanels()
  return createAIProviders({
    api,
    settings: () => ai.settings.value,
    draft: () => ai.draft.value,
    settled: () => ai.settled(),
    openDialog: () => panels.request('aiProvider'),
    closeDialog: () => panels.dismiss(),
  })
})
const ensureProvider = (retry: () => void) => useAIProviders().ensure(retry)

const subscribeSession: Subscribe = (name, handler) => onEvent(name, handler)

export const useUnconfinedConsent = singleton(() =>
  createUnconfinedConsent({ api, showError: (err) => useErrorDialog().show(err) }),
)

export const useCodeAI = singleton(() => {
  const workbench = useWorkbench()
  const activity = useAIActivity()
  const errors = useErrorDialog()
  const code = createCodeAI({
    api,
    subscribe: subscribeSession,
    settings: () => useAISettings().settings.value,
    currentFile: () => workbench.currentFile.value,
    editorCode: () => workbench.currentCode(),
    replaceCode: workbench.replaceCode,
    replaceWithSavedCode: workbench.replaceWithSavedCode,
    mayRunAICode: () => useUnconfinedConsent().ensure(),
    ensureProvider,
    notify: activity.notify,
    activity: { setGenerating: activity.setGenerating, setSessionActive: activity.setSessionActive },
    errors: {
      open: errors.open,
      close: errors.close,
      clear: errors.clear,
      repairSceneName: () => errors.runErrorRepairSceneName.value,
      repairText: () => errors.runErrorRepairText.value,
      text: () => errors.runErrorText.value,
    },
  })
  activity.registerRepair((text) => void code.repair(text))
  activity.setCanRepair(true)
  watch(workbench.currentFile, (name) => void code.loadVersions(name), { immediate: true })
  return code
})

export const useDesignSession = singleton(() =>
  createDesignSession({
    api,
    subscribe: subscribeSession,
    setDesigning: useAIActivity().setDesigning,
    notify: useAIActivity().notify,
  }),
)

export const useDesignCards = singleton(() =>
  createDesignCards({
    api,
    currentFile: () => useWorkbench().currentFile.value,
    showError: (message) => useErrorDialog().open(message),
    session: useDesignSession(),
    settings: () => useAISettings().settings.value,
    isGenerating: () => useAIActivity().isGenerating.value,
    ensureProvider,
  }),
)

// The note and the card list follow the current scene; the workbench writes the note before it lets
// the scene go.
export const useNotes = singleton(() => {
  const workbench = useWorkbench()
  const notes = createNotes({
    api,
    currentFile: () => workbench.currentFile.value,
    showError: (message) => useErrorDialog().open(message),
  })
  const cards = useDesignCards()
  registerNoteLink({ flush: notes.flush, heldRevision: notes.heldRevision, apply: notes.applyFromSync })
  watch(
    workbench.currentFile,
    (name) => {
      void notes.showScene(name)
      void cards.load(name)
    },
    { immediate: true },
  )
  return notes
})

export const useNoteAI = singleton(() => {
  const activity = useAIActivity()
  return createNoteAI({
    scale: scaleInBrowser,
    settings: () => useAISettings().settings.value,
    currentFile: () => useWorkbench().currentFile.value,
    isRunning: () => useRun().isRunning.value,
    activity: { isGenerating: () => activity.isGenerating.value, isDesigning: () => activity.isDesigning.value },
    visualize: (scene, selection) => useCodeAI().visualize(scene, selection),
    startDesign: (request) => useDesignSession().start(request),
    showError: (message, opts) => useErrorDialog().open(message, opts),
    ensureProvider,
    cardMade: async (card) => {
      useDesignCards().put(card)
      if (card.id) await useNotes().insertCardMarker(card.id, undefined, 'editor')
    },
  })
})

export const useUpdates = singleton(() =>
  createUpdates({ api, flush: () => useWorkbench().flushAll(), showError: (err) => useErrorDialog().show(err) }),
)
export const useScenePackages = singleton(() =>
  createScenePackages({
    api,
    workbench: useWorkbench(),
    isRunning: () => useRun().isRunning.value,
    showError: (err) => useErrorDialog().show(err),
  }),
)

export const useFigureExport = singleton(() =>
  createFigureExport({
    api,
    workbench: useWorkbench(),
    writeClipboard: writeImageToClipboard,
    showError: (err) => useErrorDialog().show(err),
  }),
)

export const useScreening = singleton(() => {
  const workbench = useWorkbench()
  return createScreening({
    api,
    scenes: () => workbench.scripts.value,
    currentFile: () => workbench.currentFile.value,
    flush: () => workbench.flushAll(),
    showError: (err) => useErrorDialog().show(err),
    textColor: () => getComputedStyle(document.documentElement).getPropertyValue('--text').trim(),
  })
})

export const useThumbnails = singleton(() =>
  createThumbnails({
    api,
    onChange: (handler) => {
      onEvent('scene:thumbnail', (p) => handler(p.filename))
      onEvent('script:saved', (p) => handler(p.filename))
    },
  }),
)
