#include "ai/provider/chat_client.h"
