/*
 * Keeps a map from topic to owner in memory and mirrors it in one JSON file. The constructor fills
 * the map from that file, note() and forget() change only the map and set unsaved_, and nothing
 * reaches the disk until save() is called. A problem while loading is logged and leaves the map
 * empty, whereas a problem while saving is returned to the caller.
 */
#include "service/mqtt/retained_topics.h"

#include "service/hub/log.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace service {

RetainedTopics::RetainedTopics(std::string directory)
{
    // path_ stays empty here, which makes save() a successful no-op; the map still works for this
    // run.
    if (directory.empty())
        return;
    path_ = directory + "/mqtt-topics.json";
    QFile file(QString::fromStdString(path_));
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        log::warning("cannot read " + path_ + ": " + file.errorString().toStdString());
        return;
    }
    QJsonParseError error;
    const auto document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError) {
        log::warning(path_ + " is not JSON (" + error.errorString().toStdString() + "); starting a new one");
        return;
    }
    // Qt yields empty values for a missing key or wrong type, so a file of another shape loads as
    // no topics. Of two entries for one topic the later wins.
    for (const auto& entry : document.object().value(QStringLiteral("topics")).toArray()) {
        const auto object = entry.toObject();
        const std::string topic = object.value(QStringLiteral("topic")).toString().toStdString();
        if (!topic.empty())
            topics_[topic] = {object.value(QStringLiteral("board")).toString().toStdString(),
                              object.value(QStringLiteral("serial")).toString().toStdString(),
                              object.value(QStringLiteral("port")).toString().toStdString()};
    }
}

void RetainedTopics::note(const std::string& topic, const Owner& owner)
{
    // Noting the same topic and owner again leaves unsaved_ alone, so repeated publishing causes
    // no rewrite; a changed port alone does.
    const auto it = topics_.find(topic);
    if (it != topics_.end() && it->second == owner)
        return;
    topics_[topic] = owner;
    unsaved_ = true;
}

void RetainedTopics::forget(const std::string& topic)
{
    if (topics_.erase(topic))
        unsaved_ = true;
}

board::Failure RetainedTopics::save()
{
    if (path_.empty() || !unsaved_)
        return {};
    QJsonArray list;
    for (const auto& [topic, owner] : topics_) {
        list.append(QJsonObject{{QStringLiteral("topic"), QString::fromStdString(topic)},
                                {QStringLiteral("board"), QString::fromStdString(owner.id)},
                                {QStringLiteral("serial"), QString::fromStdString(owner.serial)},
                                {QStringLiteral("port"), QString::fromStdString(owner.port)}});
    }
    QSaveFile file(QString::fromStdString(path_));
    if (!file.open(QIODevice::WriteOnly))
        return {board::Failure::Kind::Io, path_ + ": " + file.errorString().toStdString()};
    // A failed write needs no check here: QSaveFile remembers it and commit() then fails, leaving
    // the old file in place.
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("topics"), list}}).toJson());
    if (!file.commit())
        return {board::Failure::Kind::Io, path_ + ": " + file.errorString().toStdString()};
    unsaved_ = false;
    return {};
}

}  // namespace service
