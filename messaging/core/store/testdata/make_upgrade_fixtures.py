#!/usr/bin/env python3
"""Writes store files of every older schema layout, for the store upgrade tests.

Usage: make_upgrade_fixtures.py OUTPUT_DIRECTORY

Each fixture is OUTPUT_DIRECTORY/<name>/storage, built with Python's sqlite3 only (never with the
library under test), with the same rows in every table:

  unversioned       store from before versioning (no QXT_VERSION)
  v1.0100 .. v1.2000  stores written by each released layout
  unknown           current layout with a version no release wrote ("9.9000")
  empty             a zero-byte file
  resume-unversioned  unversioned store whose upgrade stopped after moving QXT_MESSAGE aside
  resume-1.0200     "1.0200" store whose step to "1.0300" stopped after moving QXT_CONVERSATION and
                    QXT_MESSAGE aside and creating the new QXT_CONVERSATION (still empty)
  resume-after-copies  "1.0200" store whose step to "1.0300" stopped after copying conversations, groups
                    and messages into the new tables, before the users, the version row and the drops
  failing-copy      unversioned store whose user table lacks buddy_category, so its copy fails

The layout from before versioning is not written down anywhere: it is reconstructed from the copy
statements of the first versioned step, which read object_name and sender_user_id from the message
table, last_sync_time from the sync table, buddy_category from the user table, and give the session
table no category column. Everything else is taken to be as in "1.0100".
"""

import os
import sqlite3
import sys

# ---- table layouts ---------------------------------------------------------------------------

UNVERSIONED = {
    "QXT_CONVERSATION": "CREATE TABLE QXT_CONVERSATION(target_id VARCHAR (64) NOT NULL,category_id SMALLINT NOT NULL,"
    "conversation_title VARCHAR (64),draft_message TEXT,is_top BOOLEAN DEFAULT 0,PRIMARY KEY (target_id, category_id))",
    "QXT_MESSAGE": "CREATE TABLE QXT_MESSAGE(id INTEGER PRIMARY KEY AUTOINCREMENT,target_id VARCHAR (64) NOT NULL,"
    "category_id SMALLINT,message_direction BOOLEAN,read_status SMALLINT DEFAULT 0,receive_time INTEGER,"
    "send_time INTEGER,object_name VARCHAR (64),content TEXT,send_status SMALLINT DEFAULT 0,"
    "sender_user_id VARCHAR (64),extra_content VARCHAR(1024))",
    "QXT_SESSION": "CREATE TABLE QXT_SESSION(target_id VARCHAR (64) NOT NULL,session_id VARCHAR (255),"
    "session_time TIMESTAMP,PRIMARY KEY (target_id))",
    "QXT_GROUP": "CREATE TABLE QXT_GROUP(group_id VARCHAR (64) PRIMARY KEY NOT NULL,category_id SMALLINT DEFAULT 2,"
    "group_name VARCHAR (64),member_count INTEGER DEFAULT 1,admin_id VARCHAR (64),member_ids TEXT,create_time INTEGER)",
    "QXT_MEMBER": "CREATE TABLE QXT_MEMBER(user_id VARCHAR (64) NOT NULL,group_id VARCHAR (64) NOT NULL,"
    "PRIMARY KEY (user_id, group_id))",
    "QXT_SYNC": "CREATE TABLE QXT_SYNC(user_id VARCHAR(64) NOT NULL,last_sync_time INTEGER,PRIMARY KEY (user_id))",
    "QXT_USER": "CREATE TABLE QXT_USER (user_id VARCHAR (64) PRIMARY KEY NOT NULL,user_name VARCHAR (64),"
    "buddy_category SMALLINT,portrait_url VARCHAR (1024),remark_name VARCHAR (64),update_time INTEGER)",
}

CURRENT = {
    "QXT_CONVERSATION": "CREATE TABLE QXT_CONVERSATION(target_id VARCHAR (64) NOT NULL,category_id SMALLINT NOT NULL,"
    "conversation_title VARCHAR (64),draft_message TEXT,is_top BOOLEAN DEFAULT 0,last_time INTEGER,top_time INTEGER,"
    "extra_column1 INTEGER DEFAULT 0,extra_column2 INTEGER DEFAULT 0,extra_column3 INTEGER DEFAULT 0,"
    "extra_column4 TEXT,extra_column5 TEXT,extra_column6 TEXT,PRIMARY KEY (target_id, category_id))",
    "QXT_MESSAGE": "CREATE TABLE QXT_MESSAGE(id INTEGER PRIMARY KEY AUTOINCREMENT,target_id VARCHAR (64) NOT NULL,"
    "category_id SMALLINT,message_direction BOOLEAN,read_status SMALLINT DEFAULT 0,receive_time INTEGER,"
    "send_time INTEGER,clazz_name VARCHAR (64),content TEXT,send_status SMALLINT DEFAULT 0,sender_id VARCHAR (64),"
    "extra_content VARCHAR(1024),extra_column1 INTEGER DEFAULT 0,extra_column2 INTEGER DEFAULT 0,"
    "extra_column3 INTEGER DEFAULT 0,extra_column4 TEXT,extra_column5 TEXT,extra_column6 TEXT)",
    "QXT_SESSION": "CREATE TABLE QXT_SESSION(target_id VARCHAR (64) NOT NULL,category_id SMALLINT NOT NULL,"
    "session_id VARCHAR (255),session_time TIMESTAMP,PRIMARY KEY (target_id,category_id))",
    "QXT_GROUP": "CREATE TABLE QXT_GROUP(group_id VARCHAR (64) PRIMARY KEY NOT NULL,category_id SMALLINT DEFAULT 2,"
    "group_name VARCHAR (64),member_count INTEGER DEFAULT 1,admin_id VARCHAR (64),member_ids TEXT,member_names TEXT,"
    "portrait_urls TEXT,remark_names TEXT,invite_status INTEGER DEFAULT 1,block_push INTEGER DEFAULT 0,"
    "group_settings TEXT,create_time INTEGER,extra_column1 INTEGER DEFAULT 0,extra_column2 INTEGER DEFAULT 0,"
    "extra_column3 INTEGER DEFAULT 0,extra_column4 TEXT,extra_column5 TEXT,extra_column6 TEXT)",
    "QXT_MEMBER": UNVERSIONED["QXT_MEMBER"],
    "QXT_SYNC": "CREATE TABLE QXT_SYNC(user_id VARCHAR(64) NOT NULL,sync_time INTEGER,PRIMARY KEY (user_id))",
    "QXT_USER": "CREATE TABLE QXT_USER (user_id VARCHAR (64) PRIMARY KEY NOT NULL,user_name VARCHAR (64),"
    "category_id SMALLINT,portrait_url VARCHAR (1024),remark_name VARCHAR (64),update_time INTEGER,"
    "block_push INTEGER DEFAULT 0,user_settings TEXT,extra_column1 INTEGER DEFAULT 0,extra_column2 INTEGER DEFAULT 0,"
    "extra_column3 INTEGER DEFAULT 0,extra_column4 TEXT,extra_column5 TEXT,extra_column6 TEXT)",
    "QXT_VERSION": "CREATE TABLE QXT_VERSION (database_version VARCHAR (64) PRIMARY KEY NOT NULL,"
    "sdk_version VARCHAR(32) NOT NULL,create_time INTEGER)",
}

V0100 = dict(CURRENT)
V0100.update({
    "QXT_CONVERSATION": UNVERSIONED["QXT_CONVERSATION"],
    "QXT_MESSAGE": "CREATE TABLE QXT_MESSAGE(id INTEGER PRIMARY KEY AUTOINCREMENT,target_id VARCHAR (64) NOT NULL,"
    "category_id SMALLINT,message_direction BOOLEAN,read_status SMALLINT DEFAULT 0,receive_time INTEGER,"
    "send_time INTEGER,clazz_name VARCHAR (64),content TEXT,send_status SMALLINT DEFAULT 0,sender_id VARCHAR (64),"
    "extra_content VARCHAR(1024))",
    "QXT_GROUP": UNVERSIONED["QXT_GROUP"],
    "QXT_USER": "CREATE TABLE QXT_USER (user_id VARCHAR (64) PRIMARY KEY NOT NULL,user_name VARCHAR (64),"
    "category_id SMALLINT,portrait_url VARCHAR (1024),remark_name VARCHAR (64),update_time INTEGER)",
})

V0200 = dict(V0100)
V0200["QXT_CONVERSATION"] = (
    "CREATE TABLE QXT_CONVERSATION(target_id VARCHAR (64) NOT NULL,category_id SMALLINT NOT NULL,"
    "conversation_title VARCHAR (64),draft_message TEXT,is_top BOOLEAN DEFAULT 0,last_time INTEGER,top_time INTEGER,"
    "PRIMARY KEY (target_id, category_id))")

INDEX = "CREATE INDEX qxt_mi ON QXT_MESSAGE (target_id, category_id, send_time)"

# ---- rows ------------------------------------------------------------------------------------
# The same rows go into every fixture; columns a layout lacks are left out. The tests check these
# values after the upgrade, so keep them in step with store_upgrade_test.cpp.

MESSAGES = [
    # id, target, type, direction, read, receive, send, name, content, send status, sender, extra
    (1, "bob", 1, 1, 0, 1500000000100, 1500000000000, "QX:TxtMsg", '{"content":"hello"}', 30, "bob", "x1"),
    (2, "bob", 1, 0, 1, 1500000000300, 1500000000200, "QX:TxtMsg", '{"content":"it\'s me"}', 30, "me", None),
    (7, "g1", 3, 1, 0, 1500000000500, 1500000000400, "QX:ImgMsg", '{"imageUri":"a.jpg"}', 30, "carol", None),
]
CONVERSATIONS = [
    # target, type, title, draft, top, last_time, top_time
    ("bob", 1, "Bob", "draft text", 1, 1400000000000, 1400000000001),
    ("g1", 3, "Group one", None, 0, 1400000000002, None),
]
GROUPS = [("g1", 3, "Group one", 2, "carol", "carol\nme", 1300000000000)]
MEMBERS = [("carol", "g1"), ("me", "g1")]
SYNC = [("me", 1500000000999)]
USERS = [("bob", "Bob", 1, "http://p/b.png", "Bobby", 1200000000000),
         ("svc", "Service", 8, None, None, 1200000000001)]
SESSION = ("me", "0123456789abcdef0123456789abcdef", 1100000000000)


def columns(db, table):
    return [row[1] for row in db.execute('PRAGMA table_info("%s")' % table)]


def insert(db, table, values):
    names = list(values)
    have = columns(db, table)
    names = [n for n in names if n in have]
    sql = 'INSERT INTO "%s"(%s) VALUES(%s)' % (table, ",".join(names), ",".join("?" * len(names)))
    db.execute(sql, [values[n] for n in names])


def fill(db, unversioned):
    message = "QXT_MESSAGE_back" if db.execute(
        "SELECT 1 FROM sqlite_master WHERE name='QXT_MESSAGE_back'").fetchone() else "QXT_MESSAGE"
    conversation = "QXT_CONVERSATION_back" if db.execute(
        "SELECT 1 FROM sqlite_master WHERE name='QXT_CONVERSATION_back'").fetchone() else "QXT_CONVERSATION"
    for m in MESSAGES:
        insert(db, message, {
            "id": m[0], "target_id": m[1], "category_id": m[2], "message_direction": m[3], "read_status": m[4],
            "receive_time": m[5], "send_time": m[6], "clazz_name": m[7], "object_name": m[7], "content": m[8],
            "send_status": m[9], "sender_id": m[10], "sender_user_id": m[10], "extra_content": m[11]})
    for c in CONVERSATIONS:
        insert(db, conversation, {
            "target_id": c[0], "category_id": c[1], "conversation_title": c[2], "draft_message": c[3],
            "is_top": c[4], "last_time": c[5], "top_time": c[6]})
    for g in GROUPS:
        insert(db, "QXT_GROUP", {
            "group_id": g[0], "category_id": g[1], "group_name": g[2], "member_count": g[3], "admin_id": g[4],
            "member_ids": g[5], "create_time": g[6]})
    for u, g in MEMBERS:
        insert(db, "QXT_MEMBER", {"user_id": u, "group_id": g})
    for u, t in SYNC:
        insert(db, "QXT_SYNC", {"user_id": u, "sync_time": t, "last_sync_time": t})
    for u in USERS:
        insert(db, "QXT_USER", {
            "user_id": u[0], "user_name": u[1], "category_id": u[2], "buddy_category": u[2], "portrait_url": u[3],
            "remark_name": u[4], "update_time": u[5]})
    insert(db, "QXT_SESSION", {"target_id": SESSION[0], "category_id": 1, "session_id": SESSION[1],
                               "session_time": SESSION[2]})


def write(out, name, layout, version=None, index=False, before_fill=None, after_fill=None):
    directory = os.path.join(out, name)
    os.makedirs(directory, exist_ok=True)
    path = os.path.join(directory, "storage")
    if os.path.exists(path):
        os.remove(path)
    db = sqlite3.connect(path)
    db.isolation_level = None
    for text in layout.values():
        db.execute(text)
    if index:
        db.execute(INDEX)
    if before_fill:
        before_fill(db)
    fill(db, version is None)
    if version is not None:
        db.execute("INSERT INTO QXT_VERSION(database_version,sdk_version,create_time) VALUES(?,'2000',?)",
                   (version, 1000000000000))
    if after_fill:
        after_fill(db)
    db.close()


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    out = sys.argv[1]
    write(out, "unversioned", UNVERSIONED)
    write(out, "v1.0100", V0100, "1.0100")
    write(out, "v1.0200", V0200, "1.0200")
    write(out, "v1.0300", CURRENT, "1.0300")
    write(out, "v1.1000", CURRENT, "1.1000")
    write(out, "v1.2000", CURRENT, "1.2000", index=True)
    write(out, "unknown", CURRENT, "9.9000", index=True)

    os.makedirs(os.path.join(out, "empty"), exist_ok=True)
    open(os.path.join(out, "empty", "storage"), "wb").close()

    write(out, "resume-unversioned", UNVERSIONED,
          before_fill=lambda db: db.execute("ALTER TABLE QXT_MESSAGE RENAME TO QXT_MESSAGE_back"))

    def stop_in_step(db):
        db.execute("ALTER TABLE QXT_CONVERSATION RENAME TO QXT_CONVERSATION_back")
        db.execute("ALTER TABLE QXT_MESSAGE RENAME TO QXT_MESSAGE_back")

    write(out, "resume-1.0200", V0200, "1.0200", before_fill=stop_in_step,
          after_fill=lambda db: db.execute(CURRENT["QXT_CONVERSATION"]))

    def stop_after_copies(db):
        for table in ("QXT_CONVERSATION", "QXT_GROUP", "QXT_MESSAGE", "QXT_USER"):
            db.execute("ALTER TABLE %s RENAME TO %s_back" % (table, table))
            db.execute(CURRENT[table])
        db.execute("INSERT INTO QXT_CONVERSATION(target_id,category_id,conversation_title,draft_message,is_top,"
                   "last_time) SELECT target_id,category_id,conversation_title,draft_message,is_top,"
                   "CAST(strftime('%s','now') AS INTEGER)*1000 FROM QXT_CONVERSATION_back")
        db.execute("INSERT INTO QXT_GROUP(group_id,category_id,group_name,member_count,admin_id,member_ids,"
                   "create_time) SELECT group_id,category_id,group_name,member_count,admin_id,member_ids,create_time "
                   "FROM QXT_GROUP_back")
        db.execute("INSERT INTO QXT_MESSAGE(id,target_id,category_id,message_direction,read_status,receive_time,"
                   "send_time,clazz_name,content,send_status,sender_id,extra_content) SELECT id,target_id,"
                   "category_id,message_direction,read_status,receive_time,send_time,clazz_name,content,send_status,"
                   "sender_id,extra_content FROM QXT_MESSAGE_back")

    write(out, "resume-after-copies", V0200, "1.0200", after_fill=stop_after_copies)

    broken = dict(UNVERSIONED)
    broken["QXT_USER"] = ("CREATE TABLE QXT_USER (user_id VARCHAR (64) PRIMARY KEY NOT NULL,user_name VARCHAR (64),"
                          "portrait_url VARCHAR (1024),remark_name VARCHAR (64),update_time INTEGER)")
    write(out, "failing-copy", broken)
    return 0


if __name__ == "__main__":
    sys.exit(main())
