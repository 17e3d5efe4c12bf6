// What the rest of the page needs to know about AI work; the AI session drives these flags.
import { ref } from 'vue'

const isGenerating = ref(false)
const isSessionActive = ref(false)
// The error dialog offers its repair button only once an AI session can take the repair.
const canRepair = ref(false)

export function useAIActivity() {
  return { isGenerating, isSessionActive, canRepair }
}
