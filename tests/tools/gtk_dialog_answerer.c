/* Loaded into a started test program with LD_PRELOAD: every GTK message dialog that the
 * program runs is written to the file named by BRISKO_DIALOG_LOG (one line: message type,
 * title, text, secondary text; tab-separated, with \\ \t \n \r escaped) and answered once it
 * is on screen. Answers are taken in order from BRISKO_DIALOG_ANSWERS (comma-separated GTK
 * response ids); without one, the answer is GTK_RESPONSE_OK. The program itself is unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef unsigned long GType;
typedef int (*DialogRunFn)(void*);
typedef GType (*GetTypeFn)(void);
typedef int (*IsAFn)(void*, GType);
typedef void (*ObjectGetFn)(void*, const char*, ...);
typedef const char* (*GetTitleFn)(void*);
typedef void (*FreeFn)(void*);
typedef unsigned long (*SignalConnectFn)(void*, const char*, void (*)(void), void*, void*, int);
typedef unsigned (*IdleAddFn)(int (*)(void*), void*);
typedef void (*ResponseFn)(void*, int);

enum { kResponseOk = -5 };

static void* Symbol(const char* name)
{
    return dlsym(RTLD_DEFAULT, name);
}

static void WriteEscaped(FILE* out, const char* text)
{
    for (const char* p = text ? text : ""; *p; ++p) {
        switch (*p) {
        case '\\': fputs("\\\\", out); break;
        case '\t': fputs("\\t", out); break;
        case '\n': fputs("\\n", out); break;
        case '\r': fputs("\\r", out); break;
        default: fputc(*p, out);
        }
    }
}

static int NextAnswer(void)
{
    static int used = 0;
    const char* answers = getenv("BRISKO_DIALOG_ANSWERS");
    int index = 0;
    for (const char* p = answers; p && *p; ++index) {
        if (index == used) {
            ++used;
            return atoi(p);
        }
        p = strchr(p, ',');
        if (p)
            ++p;
    }
    return kResponseOk;
}

static int Answer(void* dialog)
{
    ((ResponseFn)Symbol("gtk_dialog_response"))(dialog, NextAnswer());
    return 0;
}

static void OnMap(void* dialog, void* data)
{
    (void)data;
    ((IdleAddFn)Symbol("g_idle_add"))(Answer, dialog);
}

static void Record(void* dialog)
{
    char* text = NULL;
    char* secondary = NULL;
    int type = -1;
    ((ObjectGetFn)Symbol("g_object_get"))(dialog, "text", &text, "secondary-text", &secondary, "message-type", &type,
                                          (void*)NULL);
    const char* title = ((GetTitleFn)Symbol("gtk_window_get_title"))(dialog);
    const char* logPath = getenv("BRISKO_DIALOG_LOG");
    FILE* out = logPath ? fopen(logPath, "a") : NULL;
    if (out) {
        fprintf(out, "%d\t", type);
        WriteEscaped(out, title);
        fputc('\t', out);
        WriteEscaped(out, text);
        fputc('\t', out);
        WriteEscaped(out, secondary);
        fputc('\n', out);
        fclose(out);
    }
    FreeFn freeFn = (FreeFn)Symbol("g_free");
    freeFn(text);
    freeFn(secondary);
}

int gtk_dialog_run(void* dialog)
{
    static DialogRunFn real = NULL;
    if (!real)
        real = (DialogRunFn)dlsym(RTLD_NEXT, "gtk_dialog_run");
    GType messageDialog = ((GetTypeFn)Symbol("gtk_message_dialog_get_type"))();
    if (((IsAFn)Symbol("g_type_check_instance_is_a"))(dialog, messageDialog)) {
        Record(dialog);
        ((SignalConnectFn)Symbol("g_signal_connect_data"))(dialog, "map", (void (*)(void))OnMap, NULL, NULL, 0);
    }
    return real(dialog);
}
