// What the rest of the page needs to know about AI work; the AI session drives these flags.
import { computed, readonly, ref, shallowRef } from 'vue'

export function createAIActivity() {
  const isGenerating = ref(false)
  const isSessionActive = ref(false)
  // A design-card session is being started or is running.
  const isDesigning = ref(false)
  // The error dialog offers its repair button only once an AI session can take the repair.
  const canRepair = ref(false)
  // How the AI session starts a repair of the current scene with an error text as the run error. The
  // render-problem notice offers "AI修复" only while one is registered and the AI can repair.
  const repairHandler = shallowRef<((errorText: string) => void) | null>(null)
  // What the last AI session said while it went on; shown until dismissed or the next session starts.
  const notice = ref('')

  // Returns the function that takes the handler away again.
  function registerRepair(handler: (errorText: string) => void): () => void {
    repairHandler.value = handler
    return () => {
      if (repairHandler.value === handler) repairHandler.value = null
    }
  }

  // false when nobody can take the repair now.
  function requestRepair(errorText: string): boolean {
    const handler = repairHandler.value
    if (!handler || !canRepair.value) return false
    handler(errorText)
    return true
  }

  return {
    isGenerating: readonly(isGenerating),
    isSessionActive: readonly(isSessionActive),
    isDesigning: readonly(isDesigning),
    canRepair: readonly(canRepair),
    canRequestRepair: computed(() => canRepair.value && repairHandler.value !== null),
    registerRepair,
    requestRepair,
    notice: readonly(notice),
    notify: (message: string) => (notice.value = message),
    dismissNotice: () => (notice.value = ''),
    setGenerating: (on: boolean) => {
      if (on) notice.value = ''
      isGenerating.value = on
    },
    setSessionActive: (on: boolean) => (isSessionActive.value = on),
    setDesigning: (on: boolean) => {
      if (on) notice.value = ''
      isDesigning.value = on
    },
    setCanRepair: (on: boolean) => (canRepair.value = on),
  }
}
