// What the rest of the page needs to know about AI work; the AI session drives these flags.
import { readonly, ref } from 'vue'

export function createAIActivity() {
  const isGenerating = ref(false)
  const isSessionActive = ref(false)
  // A design-card session is being started or is running.
  const isDesigning = ref(false)
  // The error dialog offers its repair button only once an AI session can take the repair.
  const canRepair = ref(false)

  return {
    isGenerating: readonly(isGenerating),
    isSessionActive: readonly(isSessionActive),
    isDesigning: readonly(isDesigning),
    canRepair: readonly(canRepair),
    setGenerating: (on: boolean) => (isGenerating.value = on),
    setSessionActive: (on: boolean) => (isSessionActive.value = on),
    setDesigning: (on: boolean) => (isDesigning.value = on),
    setCanRepair: (on: boolean) => (canRepair.value = on),
  }
}
